// The build-information text shown by full_version() of the module and of the
// data library.
#pragma once

#include <string>
#include <string_view>

namespace dva {

struct BuildInfo {
  std::string_view package_version;
  std::string_view release_tag;  // the git description of a release build
  std::string_view features;
  std::string_view build_timestamp;
  // Git fields; all empty when the sources carried no git data.
  std::string_view commit_timestamp;
  std::string_view commit_branch;
  std::string_view commit_sha;
  std::string_view commit_description;
  std::string_view compiler_label;
  std::string_view compiler_version;
  std::string_view target;
  std::string_view profile;
};

// Shown instead of the git fields when the build had no git data.
inline constexpr std::string_view kNoGitPlaceholder = "unavailable";

std::string compose_build_info(const BuildInfo& info);

// The values captured when this tree was configured.
BuildInfo current_build_info(std::string_view package_version, std::string_view release_tag,
                             std::string_view features);

}  // namespace dva
