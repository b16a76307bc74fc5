#pragma once
// Where the built game is, for the tests that run the whole program: the
// tree that TORVA_BUILD_DIR names (ctest sets it), else the build tree this
// test program lives in (in its tests/ folder). A tree without the game and
// its pictures is no answer: the test fails saying why, so that a test run
// by hand never passes by skipping.

#include <filesystem>
#include <string>

namespace torva {

struct BuildTree {
  std::filesystem::path directory;  // holds torva, TITLE.DSC and SCREEN.DSC
  std::string problem;              // why there is none, or empty
  explicit operator bool() const { return problem.empty(); }
};

// The build tree of this test program.
BuildTree findBuildTree();
// The same from `environment` (the value of TORVA_BUILD_DIR, or null) and
// the path of the running program.
BuildTree findBuildTree(const char* environment, const std::filesystem::path& program);

}  // namespace torva
