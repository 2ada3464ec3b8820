// The official draft-07 test suite (Debian package json-schema-test-suite),
// run through the validator in both modes (all errors collected, and stop at
// the first). Groups the validator does not claim are skipped, with reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "serial/json.hpp"
#include "serial/schema/validator.hpp"
#include "test_support.hpp"

using namespace dva::serial;
namespace fs = std::filesystem;

namespace {

using dva::test_support::read_file;

// Names in kSkips are relative to this directory. The path is absolute, so the test depends on the
// machine it runs on and skips itself where the directory does not exist.
const fs::path kSuite = "/usr/share/json-schema-test-suite/tests/draft7";

// One exclusion. A group given here must equal the suite's "description" text exactly; with a null
// group every group in the file is left out.
struct Skip {
  const char* file;
  const char* group;  // nullptr: the whole file
  const char* why;
};

// Remote documents are never fetched, and only the formats the validator
// checks are run.
const Skip kSkips[] = {
    {"refRemote.json", nullptr, "needs documents fetched from a server; remote references are never fetched"},
    {"ref.json", "remote ref, containing refs itself", "refers to the draft-07 meta-schema by its remote URL"},
    {"definitions.json", nullptr, "validates definitions against the remote draft-07 meta-schema"},
    {"optional/content.json", nullptr, "contentMediaType/contentEncoding are annotations here"},
    {"optional/ecmascript-regex.json", nullptr, "patterns use PCRE2, not the ECMA-262 dialect"},
    {"optional/format/idn-email.json", nullptr, "format not checked (ignored like unknown formats)"},
    {"optional/format/idn-hostname.json", nullptr, "format not checked (ignored like unknown formats)"},
    {"optional/format/iri.json", nullptr, "format not checked (ignored like unknown formats)"},
    {"optional/format/iri-reference.json", nullptr, "format not checked (ignored like unknown formats)"},
    {"optional/format/uri.json", nullptr, "format not checked (ignored like unknown formats)"},
    {"optional/format/uri-reference.json", nullptr, "format not checked (ignored like unknown formats)"},
    {"optional/format/uri-template.json", nullptr, "format not checked (ignored like unknown formats)"},
};

// Scans the table in order and returns the first match's reason, or nullptr when the group should
// run. In ref.json only the group "remote ref, containing refs itself" yields a reason; its other
// groups fall through to nullptr.
const char* skip_reason(const std::string& file, const std::string& group) {
  for (const Skip& s : kSkips)
    if (file == s.file && (!s.group || group == s.group)) return s.why;
  return nullptr;
}

}  // namespace

TEST(SchemaSuite, Draft07) {
  // GTEST_SKIP returns from the test, so the directory iterator below, which throws on a missing
  // directory, is not reached.
  if (!fs::exists(kSuite)) GTEST_SKIP() << "json-schema-test-suite is not installed";
  std::vector<fs::path> files;
  // The walk is recursive because the optional tests lie in subdirectories such as
  // optional/format.
  for (const auto& e : fs::recursive_directory_iterator(kSuite))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  // Directory iteration has no specified order; sorting keeps the order of failures the same from
  // run to run.
  std::sort(files.begin(), files.end());
  int run = 0, skipped = 0;
  for (const fs::path& path : files) {
    // Forward slashes on every platform, as in "optional/format/uri.json", so that the text
    // compares equal to the entries of kSkips.
    std::string file = fs::relative(path, kSuite).generic_string();
    auto groups = parse_json(read_file(path));
    ASSERT_TRUE(groups.ok()) << file << ": " << groups.error().message;
    for (const Value& group : groups->children()) {
      std::string gdesc = group.find("description")->text();
      // Decided before the schema is compiled: a skipped group's schema may not compile, and the
      // assertion below would then end the whole test.
      if (skip_reason(file, gdesc)) {
        ++skipped;
        continue;
      }
      auto schema = CompiledSchema::compile(*group.find("schema"));
      ASSERT_TRUE(schema.ok()) << file << " / " << gdesc << ": " << schema.error().message();
      for (const Value& test : group.find("tests")->children()) {
        bool want = test.find("valid")->as_bool();
        const Value& data = *test.find("data");
        ValidationOutcome out = schema->validate(data);
        EXPECT_EQ(out.valid(), want) << file << " / " << gdesc << " / " << test.find("description")->text()
                                     << "\n" << validation_report(out);
        EXPECT_EQ(schema->is_valid(data), want)
            << "(first-failure mode) " << file << " / " << gdesc << " / " << test.find("description")->text();
        // A failing document always carries at least one reason.
        if (!want) {
          // Either list will do, since a document can fail through an unresolved reference alone,
          // with no error recorded.
          EXPECT_FALSE(out.errors.empty() && out.missing.empty());
        }
        ++run;
      }
    }
  }
  // Keeps an empty or mostly skipped suite from counting as a pass. This counts single tests,
  // while skipped counts whole groups.
  EXPECT_GT(run, 450);
  std::cout << "draft-07 suite: " << run << " tests run, " << skipped << " groups skipped\n";
}
