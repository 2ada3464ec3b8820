/*
 * Checks the text that compose_build_info makes from a BuildInfo: its line count, the column where
 * values start, and the release or development label. Each test starts from sample(), changes the
 * commit fields it is about, and compares single lines of the result.
 */
#include "base/build_info.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace build_info_test {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Filled by position, so the order must follow BuildInfo's fields. The second and eighth strings
// are equal, which makes the unchanged sample a release.
dva::BuildInfo sample() {
  return dva::BuildInfo{"0.4.0",
                        "simulator-v0.4.0",
                        "default,evm",
                        "2026-12-13T19:00:00.123456789Z",
                        "2026-12-13T18:00:00.000000000Z",
                        "main",
                        "0123456789abcdef0123456789abcdef01234567",
                        "simulator-v0.4.0",
                        "g++ version:",
                        "12.2.0 [stable]",
                        "x86_64-linux-gnu",
                        "release"};
}

TEST(BuildInfo, ElevenLinesWithValuesAtColumn21) {
  const std::string text = dva::compose_build_info(sample());
  // Checked on the raw text, because getline would hide a trailing newline from lines_of.
  ASSERT_NE(text.back(), '\n');
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], std::string(61, '-'));
  EXPECT_EQ(lines[1], "Package semver:     v0.4.0 [release]");
  EXPECT_EQ(lines[6], "Commit description: simulator-v0.4.0");
  EXPECT_EQ(lines[10], "Features:           default,evm");
  // Starts at 1 to skip the dashed rule; the size assertion keeps index 20 in range.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_GT(lines[i].size(), 20u) << lines[i];
    EXPECT_EQ(lines[i][19], ' ') << lines[i];
    EXPECT_NE(lines[i][20], ' ') << lines[i];
  }
}

TEST(BuildInfo, ChannelIsDevelopmentUnlessDescribedAsTheReleaseTag) {
  auto info = sample();
  // In git describe's form, three commits past the tag, so it no longer equals the tag.
  info.commit_description = "simulator-v0.4.0-3-gabcdef0";
  EXPECT_EQ(lines_of(dva::compose_build_info(info))[1], "Package semver:     v0.4.0 [development]");
}

TEST(BuildInfo, WithoutGitDataShowsPlaceholdersAndDevelopment) {
  auto info = sample();
  info.commit_timestamp = info.commit_branch = info.commit_sha = info.commit_description = "";
  const auto lines = lines_of(dva::compose_build_info(info));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[1], "Package semver:     v0.4.0 [development]");
  for (int i = 3; i <= 6; ++i) EXPECT_EQ(lines[i].substr(20), dva::kNoGitPlaceholder) << lines[i];
  EXPECT_EQ(lines[2], "Build timestamp:    2026-12-13T19:00:00.123456789Z");
}

}  // namespace build_info_test
