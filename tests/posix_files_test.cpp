// The real file system device, each error produced by the situation that
// causes it, in a temporary directory.

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/Console.h"
#include "platform/posix/PosixFiles.h"
#include "platform/virtual/VirtualPlatform.h"
#include "support/ErrorNumbers.h"
#include "support/Sanitizers.h"

namespace torva {

namespace {

namespace fs = std::filesystem;

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/torva-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // reachable for the unprivileged child
    previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(previous_, 0);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    files_.closeAll();
    EXPECT_EQ(::fchdir(previous_), 0);
    ::close(previous_);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_, ignored);
  }

  static void write(const std::string& name, const std::string& contents) {
    std::ofstream(name, std::ios::binary) << contents;
  }

  // Opens, reads everything up to 64 KiB in one read, closes.
  std::string contentsOf(std::string_view name) {
    const FileOpenResult opened = files_.openForReading(name);
    EXPECT_EQ(opened.error, 0) << name;
    if (opened.error != 0) return "<error " + std::to_string(numberOf(opened.error)) + ">";
    std::string buffer(65536, '\0');
    const FileReadResult got =
        files_.read(opened.handle, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
    files_.close(opened.handle);
    EXPECT_EQ(got.error, 0);
    buffer.resize(got.count);
    return buffer;
  }

  int openError(std::string_view name) {
    const FileOpenResult opened = files_.openForReading(name);
    if (opened.error == 0) files_.close(opened.handle);
    return numberOf(opened.error);
  }

  std::string dir_;
  int previous_ = -1;
  PosixFiles files_;
};

// Runs `body` in a child process, so that what it changes of the process
// stays there; the child's numbers come back through a pipe. Empty when the
// body gives none (it could not set itself up).
std::optional<std::vector<int>> inChild(const std::function<std::optional<std::vector<int>>()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    const std::optional<std::vector<int>> given = body();
    const bool ok = given.has_value();
    const std::vector<int> result = given.value_or(std::vector<int>{});
    const int marker = ok ? 1 : 0;
    (void)!::write(channel[1], &marker, sizeof marker);
    for (const int value : result) (void)!::write(channel[1], &value, sizeof value);
    ::_exit(0);
  }
  ::close(channel[1]);
  int marker = 0;
  std::vector<int> values;
  const bool gotMarker = ::read(channel[0], &marker, sizeof marker) == sizeof marker;
  int value;
  while (::read(channel[0], &value, sizeof value) == sizeof value) values.push_back(value);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!gotMarker || marker != 1) return std::nullopt;
  return values;
}

// Runs `body` in a child process that has given up root (user and group
// 65534). Empty when the privileges cannot be dropped.
std::optional<std::vector<int>> asUnprivileged(const std::function<std::vector<int>()>& body,
                                               const std::string& cwd = ".") {
  return inChild([&]() -> std::optional<std::vector<int>> {
    bool ok = ::chdir(cwd.c_str()) == 0;
    if (ok && ::geteuid() == 0) {
      ok = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    }
    if (!ok) return std::nullopt;
    return body();
  });
}

// Takes every descriptor the process has left, as the devices and libraries
// of a program do under a low limit (ulimit -n). The limit is lowered first
// so that the count stays small.
bool useUpDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  while (::open("/", O_PATH | O_CLOEXEC) >= 0) {
  }
  return errno == EMFILE;
}

// A child that holds a lock of the given type on `name` until released.
class LockHolder {
 public:
  LockHolder(const std::string& name, short type) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(name.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    locked_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Whether another process could lock `name` for writing right now.
bool otherProcessCanWriteLock(const std::string& name) { return LockHolder(name, F_WRLCK).locked(); }

TEST_F(PosixFilesTest, MissingFilesAndDirectories) {
  write("TITLE.DSC", "t");
  ::mkdir("DATA", 0755);
  struct Case {
    const char* name;
    int error;
  };
  for (const Case c : {Case{"NOPE.DSC", 53}, Case{"DATA\\NOPE.DSC", 53}, Case{"NODIR\\TITLE.DSC", 76},
                       Case{"NODIR/DEEPER/TITLE.DSC", 76}, Case{"TITLE.DSC\\X", 76}, Case{"DATA", 75},
                       Case{".", 75}, Case{"DATA\\", 75}, Case{"D:TITLE.DSC", 68}, Case{"TITLE.DSC", 0},
                       Case{"C:TITLE.DSC", 0}, Case{"c:title.dsc", 0}, Case{"DATA\\..\\TITLE.DSC", 0}}) {
    EXPECT_EQ(openError(c.name), c.error) << c.name;
  }
  const std::string absolute = dir_ + "/TITLE.DSC";
  EXPECT_EQ(openError(absolute), 0);
  EXPECT_EQ(openError(dir_ + "\\NODIR\\TITLE.DSC"), 76);
}

TEST_F(PosixFilesTest, NamesMatchWithoutCaseAndTheExactSpellingWins) {
  write("SCREEN.DSC", "upper");
  ::mkdir("Games", 0755);
  write("Games/Title.dsc", "title");
  write("Games/ONE", "ONE");
  write("Games/One", "One");
  write("Games/one", "one");
  EXPECT_EQ(contentsOf("screen.dsc"), "upper");
  EXPECT_EQ(contentsOf("Screen.Dsc"), "upper");
  EXPECT_EQ(contentsOf("GAMES\\TITLE.DSC"), "title");
  EXPECT_EQ(contentsOf("games/title.DSC"), "title");
  EXPECT_EQ(contentsOf("Games/One"), "One");
  EXPECT_EQ(contentsOf("Games/one"), "one");
  // No exact spelling: the first in byte order (capitals sort first).
  EXPECT_EQ(contentsOf("Games/oNE"), "ONE");
  // Only a-z are folded.
  write("\xC9T\xC9", "x");
  EXPECT_EQ(openError("\xE9T\xE9"), 53);
}

TEST_F(PosixFilesTest, AccessRefusedIs75AndAnUnsearchableCurrentDirectory68) {
  write("SECRET.DSC", "s");
  ::chmod("SECRET.DSC", 0);
  ::mkdir("LOCKED", 0755);
  write("LOCKED/TITLE.DSC", "t");
  ::chmod("LOCKED", 0);
  ::mkdir("CLOSED", 0755);
  write("CLOSED/TITLE.DSC", "t");
  const auto refused = asUnprivileged([] {
    PosixFiles files;
    return std::vector<int>{numberOf(files.openForReading("SECRET.DSC").error),
                            numberOf(files.openForReading("LOCKED\\TITLE.DSC").error)};
  });
  if (!refused) GTEST_SKIP() << "cannot drop to user 65534 here; permissions do not refuse root";
  EXPECT_EQ(*refused, (std::vector<int>{75, 75}));

  ::chmod("CLOSED", 0);
  const auto closed = asUnprivileged(
      [] {
        PosixFiles files;
        return std::vector<int>{numberOf(files.openForReading("TITLE.DSC").error)};
      },
      "CLOSED");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, std::vector<int>{68});
}

// Directories that can be searched but not listed (mode 711) still find a
// name in any case whose file is stored in capitals. Another spelling would
// need the listing, which they refuse: there the name is not found, and a
// plain name goes on to the fallback directories.
TEST_F(PosixFilesTest, ADirectoryThatCannotBeListedFindsTheNameInCapitals) {
  ::mkdir("HERE", 0755);
  write("HERE/SCREEN.DSC", "S");
  write("HERE/Mixed.dsc", "M");
  ::mkdir("HERE/PICS", 0755);
  write("HERE/PICS/TITLE.DSC", "T");
  ::mkdir("BIN", 0755);
  write("BIN/TITLE.DSC", "B");
  for (const char* directory : {"HERE", "HERE/PICS", "BIN"}) ::chmod(directory, 0711);
  struct Case {
    const char* name;
    int error;
    char contents;
  };
  const std::vector<Case> cases = {
      {"SCREEN.DSC", 0, 'S'},     {"screen.dsc", 0, 'S'}, {"Screen.Dsc", 0, 'S'}, {"pics\\title.dsc", 0, 'T'},
      {"PICS/Title.DSC", 0, 'T'}, {"title.dsc", 0, 'B'},  {"mixed.dsc", 53, 0},   {"pics\\mixed.dsc", 53, 0},
  };
  const std::string bin = dir_ + "/BIN";
  const auto found = asUnprivileged(
      [&] {
        PosixFiles files;
        files.setFallbackDirectories({bin});
        std::vector<int> results;
        for (const Case& c : cases) {
          const FileOpenResult opened = files.openForReading(c.name);
          std::uint8_t first = 0;
          if (opened.error == ErrorNumber::none) {
            files.read(opened.handle, &first, 1);
            files.close(opened.handle);
          }
          results.push_back(numberOf(opened.error));
          results.push_back(first);
        }
        return results;
      },
      "HERE");
  if (!found) GTEST_SKIP() << "cannot drop to user 65534 here; permissions do not refuse root";
  ASSERT_EQ(found->size(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*found)[2 * i], cases[i].error) << cases[i].name;
    EXPECT_EQ((*found)[2 * i + 1], static_cast<unsigned char>(cases[i].contents)) << cases[i].name;
  }
}

// Descriptors that the rest of the program takes once the device is made,
// before its start or after (up to a low limit of the process), do not
// leave the pictures unopenable: the device holds one for them. A name that
// needs its directory listed takes that one twice, one after the other.
TEST_F(PosixFilesTest, DescriptorsUsedUpByOthersStillLeaveOneForTheFiles) {
  if (kSanitized) GTEST_SKIP() << kSanitizerNeedsDescriptors;
  write("Title.DSC", "t");
  write("SCREEN.DSC", "s");
  const auto opened = inChild([]() -> std::optional<std::vector<int>> {
    PosixFiles files;
    if (!useUpDescriptors()) return std::nullopt;
    files.init();
    std::vector<int> results;
    for (int round = 0; round < 2; ++round) {
      const FileOpenResult title = files.openForReading("title.dsc");
      std::uint8_t first = 0;
      if (title.error == ErrorNumber::none) files.read(title.handle, &first, 1);
      results.push_back(numberOf(title.error));
      results.push_back(first);
      // A second file while the first is open: no more files can be opened.
      results.push_back(numberOf(files.openForReading("SCREEN.DSC").error));
      if (title.error == ErrorNumber::none) files.close(title.handle);
    }
    return results;
  });
  ASSERT_TRUE(opened) << "the descriptors could not be used up";
  EXPECT_EQ(*opened, (std::vector<int>{0, 't', 53, 0, 't', 53}));
}

// A limit that leaves no descriptor for the files fails their start, saying
// what to change, instead of a "File not found" later.
TEST_F(PosixFilesTest, NoDescriptorLeftAtTheStartFailsItSayingWhy) {
  if (kSanitized) GTEST_SKIP() << kSanitizerNeedsDescriptors;
  const auto started = inChild([]() -> std::optional<std::vector<int>> {
    if (!useUpDescriptors()) return std::nullopt;
    PosixFiles files;
    try {
      files.init();
    } catch (const std::runtime_error& error) {
      return std::vector<int>{std::string(error.what()).find("ulimit -n") != std::string::npos ? 1 : 2};
    }
    return std::vector<int>{0};
  });
  ASSERT_TRUE(started) << "the descriptors could not be used up";
  EXPECT_EQ(*started, std::vector<int>{1}) << "0: the start succeeded; 2: its message does not say what to change";
}

TEST_F(PosixFilesTest, ARemovedCurrentDirectoryIsUnavailable) {
  write("TITLE.DSC", "t");
  ::mkdir("GONE", 0755);
  ASSERT_EQ(::chdir("GONE"), 0);
  ASSERT_EQ(::rmdir((dir_ + "/GONE").c_str()), 0);
  EXPECT_EQ(openError("TITLE.DSC"), 68);
  EXPECT_EQ(openError("..\\TITLE.DSC"), 68);
  // A name that gives its whole path does not need the current directory.
  EXPECT_EQ(openError(dir_ + "/TITLE.DSC"), 0);
}

TEST_F(PosixFilesTest, AFileLockedForWritingByAnotherProgramIsRefused) {
  write("BUSY.DSC", "busy");
  {
    LockHolder writer("BUSY.DSC", F_WRLCK);
    ASSERT_TRUE(writer.locked());
    EXPECT_EQ(openError("BUSY.DSC"), 70);
    EXPECT_EQ(openError("busy.dsc"), 70);
  }
  // Readers share: another program's read lock does not refuse us.
  {
    LockHolder reader("BUSY.DSC", F_RDLCK);
    ASSERT_TRUE(reader.locked());
    EXPECT_EQ(contentsOf("BUSY.DSC"), "busy");
  }
  EXPECT_EQ(contentsOf("BUSY.DSC"), "busy");
}

TEST_F(PosixFilesTest, AnOpenFileCannotBeLockedForWritingUntilClosed) {
  write("A.DSC", "a");
  write("B.DSC", "b");
  const FileOpenResult a = files_.openForReading("A.DSC");
  const FileOpenResult b = files_.openForReading("b.dsc");
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(b.error, 0);
  EXPECT_FALSE(otherProcessCanWriteLock("A.DSC"));
  EXPECT_FALSE(otherProcessCanWriteLock("B.DSC"));
  files_.close(a.handle);
  EXPECT_TRUE(otherProcessCanWriteLock("A.DSC"));
  EXPECT_FALSE(otherProcessCanWriteLock("B.DSC"));
  files_.closeAll();
  EXPECT_TRUE(otherProcessCanWriteLock("B.DSC"));
  std::uint8_t byte;
  EXPECT_EQ(files_.read(b.handle, &byte, 1).error, 52) << "a closed handle reads nothing";
}

// The deterministic files answer a handle that is not open as the real ones
// do, so that what the tests show of the loader holds on the real machine.
TEST_F(PosixFilesTest, BothFileSystemsAnswerAHandleThatIsNotOpenWith52) {
  write("A.DSC", "a");
  MemoryFiles memory;
  memory.add("A.DSC", "a");
  FileSystemDevice* const devices[] = {&files_, &memory};
  for (FileSystemDevice* files : devices) {
    SCOPED_TRACE(files->name());
    const FileOpenResult opened = files->openForReading("a.dsc");
    ASSERT_EQ(opened.error, 0);
    files->close(opened.handle);
    std::uint8_t byte = 0;
    EXPECT_EQ(files->read(opened.handle, &byte, 1).error, 52) << "a closed handle";
    EXPECT_EQ(files->read(-1, &byte, 1).error, 52) << "a handle never opened";
  }
}

TEST_F(PosixFilesTest, AFifoWithoutAWriterOpensAtOnceAndReadsNothing) {
  ASSERT_EQ(::mkfifo("PIPE.DSC", 0644), 0);
  const FileOpenResult opened = files_.openForReading("pipe.dsc");
  ASSERT_EQ(opened.error, 0);
  std::array<std::uint8_t, 7> header{};
  const FileReadResult got = files_.read(opened.handle, header.data(), header.size());
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(got.error, 0);
  files_.close(opened.handle);
}

TEST_F(PosixFilesTest, ATerminalIsReadRawWhileOpenAndPutBackAfter) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminals";
  const std::string slave = ::ptsname(master);
  const int watcher = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watcher, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(watcher, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  const FileOpenResult opened = files_.openForReading(slave);
  ASSERT_EQ(opened.error, 0);
  termios during{};
  ::tcgetattr(watcher, &during);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
  // Nothing typed: the read does not wait, it fails.
  std::uint8_t byte;
  EXPECT_EQ(files_.read(opened.handle, &byte, 1).error, 54);
  files_.close(opened.handle);
  termios after{};
  ::tcgetattr(watcher, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(watcher);
  ::close(master);
}

// Plain names not in the current directory are looked for in the program's
// own directory, then in its data directory. Each case lays out a fresh
// tree: HERE (the current directory), BIN and SHARE (the fallbacks). A
// contents of "/" makes a directory of that name.
TEST_F(PosixFilesTest, PlainNamesFallBackToTheProgramsDirectories) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* name;
    int error;
    const char* contents;
  };
  const std::vector<Case> cases = {
      {"the current directory wins",
       {{"HERE/TITLE.DSC", "here"}, {"BIN/TITLE.DSC", "bin"}, {"SHARE/TITLE.DSC", "share"}}, "TITLE.DSC", 0, "here"},
      {"the current directory wins in any spelling",
       {{"HERE/title.dsc", "here"}, {"BIN/TITLE.DSC", "bin"}}, "TITLE.DSC", 0, "here"},
      {"the program's directory before the data directory",
       {{"BIN/TITLE.DSC", "bin"}, {"SHARE/TITLE.DSC", "share"}}, "TITLE.DSC", 0, "bin"},
      {"the data directory, without regard to case", {{"SHARE/SCREEN.DSC", "share"}}, "screen.dsc", 0, "share"},
      {"the exact spelling wins in a fallback",
       {{"SHARE/SCREEN.DSC", "upper"}, {"SHARE/screen.dsc", "lower"}}, "screen.dsc", 0, "lower"},
      {"a name with a directory gets no fallback",
       {{"HERE/PICS/", "/"}, {"BIN/PICS/TITLE.DSC", "bin"}}, "PICS\\TITLE.DSC", 53, nullptr},
      {"a name with a drive gets no fallback", {{"BIN/TITLE.DSC", "bin"}}, "C:TITLE.DSC", 53, nullptr},
      {"a directory in the current directory stands",
       {{"HERE/TITLE.DSC", "/"}, {"BIN/TITLE.DSC", "bin"}}, "TITLE.DSC", 75, nullptr},
      {"the first fallback that has the name decides",
       {{"BIN/TITLE.DSC", "/"}, {"SHARE/TITLE.DSC", "share"}}, "TITLE.DSC", 75, nullptr},
      {"none has it", {{"BIN/OTHER.DSC", "bin"}}, "TITLE.DSC", 53, nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path root = fs::path(dir_) / ("case" + std::to_string(i));
    fs::create_directories(root / "HERE");
    fs::create_directories(root / "BIN");
    for (const auto& [path, contents] : c.files) {
      fs::create_directories((root / path).parent_path());
      if (contents == "/") {
        fs::create_directories(root / path);
      } else {
        write((root / path).string(), contents);
      }
    }
    // SHARE exists only where a case puts something there: a missing data
    // directory is one that does not have the name.
    files_.setFallbackDirectories({(root / "BIN").string(), (root / "SHARE").string()});
    ASSERT_EQ(::chdir((root / "HERE").c_str()), 0);
    EXPECT_EQ(openError(c.name), c.error);
    if (c.contents != nullptr) {
      EXPECT_EQ(contentsOf(c.name), c.contents);
    }
  }
}

TEST_F(PosixFilesTest, OtherFailuresInTheCurrentDirectoryGetNoFallback) {
  ::mkdir("BIN", 0755);
  write("BIN/TITLE.DSC", "bin");
  files_.setFallbackDirectories({dir_ + "/BIN"});
  write("TITLE.DSC", "here");
  {
    LockHolder writer("TITLE.DSC", F_WRLCK);
    ASSERT_TRUE(writer.locked());
    EXPECT_EQ(openError("TITLE.DSC"), 70);
  }
  ::mkdir("GONE", 0755);
  ASSERT_EQ(::chdir("GONE"), 0);
  ASSERT_EQ(::rmdir((dir_ + "/GONE").c_str()), 0);
  EXPECT_EQ(openError("TITLE.DSC"), 68);
}

TEST(PosixFilesDirectories, TheProgramsOwnDirectoryThenItsDataDirectory) {
  using Dirs = std::vector<std::string>;
  EXPECT_EQ(PosixFiles::directoriesBeside("/opt/games/bin/torva"), (Dirs{"/opt/games/bin", "/opt/games/share/torva"}));
  EXPECT_EQ(PosixFiles::directoriesBeside("/src/build/torva"), (Dirs{"/src/build", "/src/share/torva"}));
  EXPECT_EQ(PosixFiles::directoriesBeside("/torva"), (Dirs{"/", "/share/torva"}));
  EXPECT_EQ(PosixFiles::directoriesBeside(""), Dirs{});
  EXPECT_EQ(PosixFiles::directoriesBeside("torva"), Dirs{});
  // The running test program is found where it is.
  const std::string own = PosixFiles::ownExecutable();
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(fs::equivalent(own, "/proc/self/exe"));
}

// The loader over the real files.
struct RealFilesMachine {
  VirtualPlatform machine;
  PosixFiles files;
  Platform platform{machine.clock, machine.keys, machine.display, machine.speaker, files, machine.process};
  Console console{platform};

  int load(std::string_view name) {
    try {
      console.images.loadScreenImage(name);
    } catch (const ProgramEnd& end) {
      return numberOf(end.errorNumber);
    }
    return 0;
  }
};

TEST_F(PosixFilesTest, TheLoaderReadsRealFiles) {
  std::string image = std::string("\xFD\x00\xB8\x00\x00\xA0\x0F", 7);
  for (int i = 0; i < 2000; ++i) image += std::string("\xDB\x1E");
  write("SCREEN.DSC", image + "trailing bytes");
  write("SHORT.DSC", image.substr(0, 1007));
  ASSERT_EQ(::mkfifo("PIPE.DSC", 0644), 0);

  RealFilesMachine m;
  EXPECT_EQ(m.load("screen.dsc"), 0);
  EXPECT_EQ(m.machine.display.charAt(25, 80), 0xDB);
  EXPECT_EQ(m.machine.display.attributeAt(1, 1), 0x1E);
  EXPECT_EQ(m.load("PIPE.DSC"), 54);
  EXPECT_EQ(m.load("SHORT.DSC"), 54);
  EXPECT_EQ(m.load("MISSING.DSC"), 53);
  // Nothing is left open: another program can lock every one for writing.
  EXPECT_TRUE(otherProcessCanWriteLock("SCREEN.DSC"));
  EXPECT_TRUE(otherProcessCanWriteLock("SHORT.DSC"));
}

}  // namespace
}  // namespace torva
