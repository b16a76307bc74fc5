// How the tests that run the whole program find the built game: from
// TORVA_BUILD_DIR, else from the test program's own place, else a failure
// that says why.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BuildTree.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

class BuildTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "torva-tree-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // A whole tree, one without its pictures, one without a cache, and a
    // program outside any tree.
    make("tree", {"CMakeCache.txt", "torva", "TITLE.DSC", "SCREEN.DSC", "tests/one_test"});
    make("half", {"CMakeCache.txt", "torva", "tests/one_test"});
    make("nocache", {"torva", "TITLE.DSC", "SCREEN.DSC", "tests/one_test"});
    make("loose", {"one_test"});
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  void make(const std::string& tree, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      fs::create_directories((root_ / tree / file).parent_path());
      std::ofstream(root_ / tree / file) << "x";
    }
  }

  fs::path root_;
};

TEST_F(BuildTreeTest, FromTheVariableElseFromTheProgramsPlaceElseSayingWhy) {
  struct Case {
    const char* what;
    std::string environment;  // "-" for unset
    std::string program;
    std::string directory;     // found, or empty
    std::string problemNames;  // what the problem must say, when not found
  };
  const std::string tree = (root_ / "tree").string();
  const std::vector<Case> cases = {
      {"the program in the tree's tests/", "-", tree + "/tests/one_test", tree, ""},
      {"an empty variable counts as unset", "", tree + "/tests/one_test", tree, ""},
      {"the variable wins", tree, (root_ / "loose/one_test").string(), tree, ""},
      {"the variable's tree lacks the pictures", (root_ / "half").string(), tree + "/tests/one_test", "",
       "TORVA_BUILD_DIR " + (root_ / "half").string() + " has no TITLE.DSC"},
      {"the program's tree lacks the pictures", "-", (root_ / "half/tests/one_test").string(), "", "has no TITLE.DSC"},
      {"no cache beside tests/: not a build tree", "-", (root_ / "nocache/tests/one_test").string(), "",
       "TORVA_BUILD_DIR is not set"},
      {"a program outside any tree", "-", (root_ / "loose/one_test").string(), "", "TORVA_BUILD_DIR is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BuildTree found = findBuildTree(c.environment == "-" ? nullptr : c.environment.c_str(), c.program);
    if (!c.directory.empty()) {
      EXPECT_TRUE(found) << found.problem;
      EXPECT_EQ(found.directory, fs::path(c.directory));
    } else {
      EXPECT_FALSE(found);
      EXPECT_NE(found.problem.find(c.problemNames), std::string::npos) << found.problem;
    }
  }
}

// This test program itself, under ctest or run by hand, finds the tree
// it was built in, with the game in it.
TEST(BuildTreeOfThisProgram, HoldsTheBuiltGame) {
  const BuildTree found = findBuildTree();
  ASSERT_TRUE(found) << found.problem;
  const char* environment = std::getenv("TORVA_BUILD_DIR");
  const fs::path expected = environment != nullptr && *environment != '\0'
                                ? fs::path(environment)
                                : fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  EXPECT_TRUE(fs::equivalent(found.directory, expected)) << found.directory;
}

}  // namespace
}  // namespace torva
