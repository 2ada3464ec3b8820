// The process-wide data-provider context, one child process per case (the
// cell lives as long as its process): the first use wins, a failure is kept
// and reported again, and no settings are read after a failed load.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "log_recorder.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/context.hpp"

namespace dva::vediduzo {
namespace data_provider_context_test {

namespace fs = std::filesystem;

// Calls are made one statement at a time: the operands of + are not ordered.
// Runs `body` in a child process and gives back what it wrote to `out`.
std::string in_child(const std::function<std::string()>& body) {
  fs::path out = test_rows::fresh_dir("context") / "out";
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string text = body();
    std::ofstream(out) << text;
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return test_support::read_file(out);
}

std::string shown(const Result<DataProviderContextHandle, QueryError>& r) {
  if (!r) return "error: " + r.error().message();
  const auto& s = r.value()->settings;
  return "ok " + std::string(cache_action_text(s.cache_action)) + " " +
         std::get<EndpointDescriptor>(r.value()->descriptor).url;
}

std::string config_file(const std::string& name, const std::string& url) {
  fs::path p = test_rows::fresh_dir("context_cfg_" + name) / "c.toml";
  std::ofstream(p) << "[proxy]\nurl = \"" << url << "\"\n";
  return p.string();
}

TEST(DataProviderContext, TheFirstUseWinsAndItsOutcomeIsKept) {
  // What a failure to read VEDIDUZO_CONFIG says to do, after its own text.
  const std::string kRemedy =
      "; set VEDIDUZO_CONFIG to the path of a connection file before the process's first data call (README.md, "
      "section \"The connection file\")";
  const std::string a = config_file("a", "https://a.example");
  const std::string b = config_file("b", "https://b.example");
  struct Case {
    const char* name;
    std::function<std::string()> body;
    std::string expected;
  };
  const Case cases[] = {
      {"no variable, asked twice",
       [] {
         ::unsetenv("VEDIDUZO_CONFIG");
         std::string first = shown(data_provider_context());
         return first + "|" + shown(data_provider_context());
       },
       "error: Environment variable VEDIDUZO_CONFIG: environment variable not found" + kRemedy +
           "|error: Environment variable VEDIDUZO_CONFIG: environment variable not found" + kRemedy},
      {"variable not UTF-8",
       [] {
         ::setenv("VEDIDUZO_CONFIG", "\xff", 1);
         return shown(data_provider_context());
       },
       "error: Environment variable VEDIDUZO_CONFIG: environment variable was not valid unicode" + kRemedy},
      {"a path first, the variable later",
       [&] {
         ::setenv("VEDIDUZO_CONFIG", b.c_str(), 1);
         ::setenv("VEDIDUZO_CACHE_DIR", "c", 1);
         ::setenv("VEDIDUZO_CACHE_ACTION", "Verify", 1);
         std::string first = shown(data_provider_context_for_path(a));
         ::setenv("VEDIDUZO_CACHE_ACTION", "Read", 1);
         std::string second = shown(data_provider_context());
         return first + "|" + second + "|" + shown(data_provider_context_for_path(b));
       },
       "ok Verify https://a.example|ok Verify https://a.example|ok Verify https://a.example"},
      {"the variable first",
       [&] {
         ::setenv("VEDIDUZO_CONFIG", b.c_str(), 1);
         std::string first = shown(data_provider_context());
         return first + "|" + shown(data_provider_context_for_path(a));
       },
       "ok Cache https://b.example|ok Cache https://b.example"},
      {"a failed load is kept and reads no settings",
       [&] {
         ::setenv("VEDIDUZO_CACHE_FORMAT", "jsn", 1);
         test_support::LogRecorder rec;
         std::string first = shown(data_provider_context_for_path("/no/such/config.toml"));
         std::string second = shown(data_provider_context_for_path(a));
         return first + "|" + second + "|" + std::to_string(rec.lines.size());
       },
       "error: Vediduzo error: No such file or directory (os error 2) (reading the connection file "
       "\"/no/such/config.toml\")|"
       "error: Vediduzo error: No such file or directory (os error 2) (reading the connection file "
       "\"/no/such/config.toml\")|0"},
      {"settings that cannot be honoured are the context's failure",
       [&] {
         ::setenv("VEDIDUZO_CACHE_ACTION", "Read", 1);
         ::unsetenv("VEDIDUZO_CACHE_DIR");
         std::string first = shown(data_provider_context_for_path(a));
         return first + "|" + shown(data_provider_context());
       },
       "error: Vediduzo error: VEDIDUZO_CACHE_ACTION is Read, which needs cache files, but VEDIDUZO_CACHE_DIR is "
       "unset: set it to the cache folder|"
       "error: Vediduzo error: VEDIDUZO_CACHE_ACTION is Read, which needs cache files, but VEDIDUZO_CACHE_DIR is "
       "unset: set it to the cache folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(in_child(c.body), c.expected) << c.name;
}

}  // namespace data_provider_context_test
}  // namespace dva::vediduzo
