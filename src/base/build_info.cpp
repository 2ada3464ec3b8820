/*
 * Lays out build facts as a ruled block of aligned label and value lines, and gathers the values
 * captured at configuration into the struct that the layout reads.
 */
#include "base/build_info.hpp"

#include "build_info_values.hpp"

namespace dva {

namespace {

constexpr std::size_t kLabelWidth = 20;

void add_line(std::string& out, std::string_view label, std::string_view value) {
  out += '\n';
  out += label;
  // "Package semver:" has 15 characters and gets 5 spaces; a label of 20 or more gets none and
  // touches its value.
  if (label.size() < kLabelWidth) out.append(kLabelWidth - label.size(), ' ');
  out += value;
}

}  // namespace

std::string compose_build_info(const BuildInfo& info) {
  const bool has_git = !info.commit_sha.empty();
  // Without the has_git test, an empty description and an empty release tag would compare equal
  // and pass for a release.
  const bool release = has_git && info.commit_description == info.release_tag;
  auto git = [&](std::string_view v) { return has_git ? v : kNoGitPlaceholder; };

  // Each added line starts with its own line break, so the text ends without one.
  std::string out(61, '-');
  std::string semver = "v";
  semver += info.package_version;
  semver += release ? " [release]" : " [development]";
  add_line(out, "Package semver:", semver);
  add_line(out, "Build timestamp:", info.build_timestamp);
  add_line(out, "Commit timestamp:", git(info.commit_timestamp));
  add_line(out, "Commit branch:", git(info.commit_branch));
  add_line(out, "Commit SHA:", git(info.commit_sha));
  add_line(out, "Commit description:", git(info.commit_description));
  add_line(out, info.compiler_label, info.compiler_version);
  add_line(out, "Target:", info.target);
  add_line(out, "Profile:", info.profile);
  add_line(out, "Features:", info.features);
  return out;
}

BuildInfo current_build_info(std::string_view package_version, std::string_view release_tag,
                             std::string_view features) {
  namespace v = build_values;
  // Filled by position, so the order must follow BuildInfo's declaration. The fields are views:
  // the caller's three texts must outlive the result.
  return BuildInfo{package_version,     release_tag,       features,         v::kBuildTimestamp,
                   v::kCommitTimestamp, v::kCommitBranch,  v::kCommitSha,    v::kCommitDescription,
                   v::kCompilerLabel,   v::kCompilerVersion, v::kTarget,     v::kProfile};
}

}  // namespace dva
