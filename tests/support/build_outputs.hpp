#pragma once
// The files real front-end builds wrote, kept as paths in tests/data/build-outputs/: one file
// per tool, its first comment lines naming the tool, its version and the command.
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct BuildOutput {
  std::string name;                        // The data file's name without ".txt".
  std::vector<std::string> content_named;  // Paths the tool names by the file's bytes.
  std::vector<std::string> other;          // Every other path the build wrote.
  std::vector<std::string> pages;          // Links that load a page from this layout.
  std::vector<std::string> no_pages;       // Links that cannot, by this layout.

  // Every path the build wrote.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths = content_named;
    paths.insert(paths.end(), other.begin(), other.end());
    return paths;
  }
};

// Every recorded build: the default production project of each tool, and for Next.js and
// SvelteKit also the one with the setting docs/frontends.md asks for, and Angular prerendered.
inline constexpr std::string_view kBuildOutputs[] = {
    "vite-8-react",
    "vite-8-vue",
    "vite-7-react",
    "webpack-5-root",
    "create-react-app",
    "next-16-export",
    "next-16-export-trailing-slash",
    "sveltekit-2",
    "sveltekit-2-trailing-slash",
    "astro-5",
    "nuxt-3-generate",
    "angular-21",
    "angular-21-prerender",
    "parcel-2",
};

// The recorded output named `name` ("vite-8-react"); fails the calling test when the file is
// missing or holds a line of another kind.
BuildOutput ReadBuildOutput(const std::string& name);

}  // namespace testing_support
