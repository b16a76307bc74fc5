/*
 * Decides which build directory the tests use: a non-empty environment value wins, else the parent
 * of the program's own folder. Either way checked() wants every built file there, so a result
 * carries a directory or a problem text, not both.
 */
#include "support/BuildTree.h"

#include <cstdlib>
#include <system_error>

namespace torva {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBuilt[] = {"torva", "TITLE.DSC", "SCREEN.DSC"};

BuildTree checked(const fs::path& directory, const std::string& origin) {
  std::error_code error;
  for (const char* name : kBuilt) {
    if (!fs::is_regular_file(directory / name, error)) {
      return {{}, origin + " " + directory.string() + " has no " + name + ": build it first (cmake --build)"};
    }
  }
  return {directory, {}};
}

}  // namespace

BuildTree findBuildTree(const char* environment, const fs::path& program) {
  // A directory that is set but fails the check is reported as the problem; the program's own tree
  // is not tried instead.
  if (environment != nullptr && *environment != '\0') return checked(environment, "TORVA_BUILD_DIR");
  // A test program is built in the tree's tests/ folder, beside the cache.
  const fs::path folder = program.parent_path();
  std::error_code error;
  if (folder.filename() != "tests" || !fs::is_regular_file(folder.parent_path() / "CMakeCache.txt", error)) {
    return {{},
            "TORVA_BUILD_DIR is not set, and " + program.string() +
                " is not in the tests/ folder of a build tree: set TORVA_BUILD_DIR to the build directory"};
  }
  return checked(folder.parent_path(), "the build tree");
}

BuildTree findBuildTree() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  // If the link can't be read, the empty path fails the tests/ check.
  return findBuildTree(std::getenv("TORVA_BUILD_DIR"), error ? fs::path() : program);
}

}  // namespace torva
