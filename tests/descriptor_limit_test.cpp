// The built game under a low limit of open descriptors (ulimit -n), in a
// pseudo-terminal, where the capture of the standard streams takes
// descriptors of its own: from 5 on it plays at every limit, and below that
// it says at the start what is short instead of failing later.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/BuildTree.h"
#include "support/PtyRun.h"
#include "support/Sanitizers.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

class DescriptorLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << kSanitizerNeedsDescriptors;
    const BuildTree tree = findBuildTree();
    ASSERT_TRUE(tree) << tree.problem;
    std::string pattern = (fs::temp_directory_path() / "torva-limit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"torva", "TITLE.DSC", "SCREEN.DSC"}) fs::copy_file(tree.directory / name, dir_ / name);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // The game started by a shell that lowered the limit first.
  PtyRunOptions limitedTo(int descriptors) {
    const std::string script = "limited" + std::to_string(descriptors) + ".sh";
    std::ofstream(dir_ / script) << "#!/bin/sh\nulimit -n " << descriptors << " || exit 99\nexec ./torva\n";
    fs::permissions(dir_ / script, fs::perms::owner_all);
    PtyRunOptions o;
    o.directory = dir_.string();
    o.program = "./" + script;
    return o;
  }

  fs::path dir_;
};

TEST_F(DescriptorLimit, FromFiveOnTheGamePlays) {
  for (int descriptors = 5; descriptors <= 12; ++descriptors) {
    SCOPED_TRACE(::testing::Message() << "ulimit -n " << descriptors);
    PtyRun run(limitedTo(descriptors));
    const auto shown = [&](const char* text) {
      return run.pumpUntil([&] { return run.output().find(text) != std::string::npos; }, 10);
    };
    ASSERT_TRUE(shown("Do You Want Sound?(Y/n)")) << run.output();
    run.type("n\r");
    ASSERT_TRUE(shown("-1 WILL QUIT")) << run.output();
    run.type("-1\r");
    ASSERT_TRUE(shown("Press <SPACE> When Done")) << run.output();
    run.type(" ");
    const std::optional<PtyExit> end = run.waitForExit(10);
    ASSERT_TRUE(end && end->exited) << run.output();
    EXPECT_EQ(end->code, 0) << run.output();
    EXPECT_EQ(run.output().find("File not found"), std::string::npos);
  }
}

TEST_F(DescriptorLimit, BelowThatTheStartSaysWhatIsShort) {
  PtyRun run(limitedTo(4));
  const std::optional<PtyExit> end = run.waitForExit(10);
  ASSERT_TRUE(end && end->exited) << run.output();
  EXPECT_EQ(end->code, 1) << run.output();
  EXPECT_NE(run.output().find("Error during run-time initialization"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("no file descriptor is left"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("ulimit -n"), std::string::npos) << run.output();
}

}  // namespace
}  // namespace torva
