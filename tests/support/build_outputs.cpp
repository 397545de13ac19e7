/*
 * Parses a recorded path list into a BuildOutput: the word before a line's first space picks the
 * vector and the rest is the path. Problems are raised as non-fatal gtest failures, so the caller
 * still gets back whatever was read.
 */
#include "support/build_outputs.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace testing_support {

BuildOutput ReadBuildOutput(const std::string& name) {
  BuildOutput output{name, {}, {}, {}, {}};
  const std::string path = std::string(BUILD_OUTPUTS_DIR) + "/" + name + ".txt";
  std::ifstream file(path);
  EXPECT_TRUE(file.is_open()) << "cannot read " << path;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    // Without a space, npos + 1 would wrap to 0 and yield the whole line again.
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "content") {
      output.content_named.push_back(rest);
    } else if (kind == "other") {
      output.other.push_back(rest);
    } else if (kind == "page") {
      output.pages.push_back(rest);
    } else if (kind == "nopage") {
      output.no_pages.push_back(rest);
    } else {
      ADD_FAILURE() << path << ": a line of no known kind: " << line;
    }
  }
  EXPECT_FALSE(output.content_named.empty() && output.other.empty()) << path << " lists no file";
  return output;
}

}  // namespace testing_support
