#pragma once
// The file system of the real machine. Names are DOS-like: "\" and "/" both
// separate parts, an optional drive "C:" names the one drive (any other
// drive letter is unavailable), and every part is matched without regard to
// the case of the letters a-z in its directory. When several entries match,
// the exact spelling wins, else the first in byte order. The spelling in
// capitals (the first in byte order) is tried directly, so that a directory
// that can be searched but not listed finds it too.
//
// A plain name (no drive, no directory) that the current directory does not
// have is looked for, in the same way, in each fallback directory in turn:
// the program's own directory and its installed data directory, so that an
// installed game finds its pictures from wherever it is started. Only "File
// not found" sends the search on; every other failure in the current
// directory stands.
//
// A file is opened for reading without ever blocking, and holds a shared
// read lock while it is open, so that no other program can take a write lock
// on it. Files are never written.
//
// The device keeps one descriptor in reserve for the files, given up only
// while a name is looked up and its file is open, so that the descriptors
// the other devices and libraries take (up to the limit of the process)
// never leave the pictures unopenable. It is taken as the device is made,
// before any device starts; a limit that leaves none fails the init, saying
// so, instead of a "File not found" later.

#include <termios.h>

#include <map>
#include <string>
#include <vector>

#include "platform/interface/FileSystem.h"

namespace torva {

class PosixFiles : public FileSystemDevice {
 public:
  PosixFiles();
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;
  ~PosixFiles() override { shutdown(); }

  std::string_view name() const override { return "posix files"; }
  // A std::runtime_error when there is no reserve descriptor.
  void init() override;
  void shutdown() override;

  // Where plain names are looked for after the current directory, in order.
  void setFallbackDirectories(std::vector<std::string> directories) { fallbacks_ = std::move(directories); }
  // The fallback directories of a program at `executable`: its own
  // directory, then ../share/torva beside it. None when it is unknown.
  static std::vector<std::string> directoriesBeside(std::string_view executable);
  // The path of the running program (/proc/self/exe), or "" when unknown.
  static std::string ownExecutable();

  FileOpenResult openForReading(std::string_view name) override;
  FileReadResult read(int handle, std::uint8_t* destination, std::size_t size) override;
  void close(int handle) override;
  void closeAll() override;

  struct Resolved {
    std::string path;  // the path to open, in the spelling found on disk
    ErrorNumber error = ErrorNumber::none;  // or the error when the name leads nowhere
  };
  // Finds the entry a DOS-like name stands for.
  static Resolved resolve(std::string_view name);

 private:
  struct OpenFile {
    bool terminal = false;  // a terminal switched to raw reading
    termios saved{};        // its settings before, put back on close
  };
  FileOpenResult openPath(const std::string& path);
  FileOpenResult openWithoutReserve(std::string_view name);
  // Takes the reserve again once no file is open (it may find no descriptor
  // then: the next open does without).
  void retakeReserve();

  bool keepReserve_ = true;  // false from shutdown until the next init
  int reserve_ = -1;         // the descriptor held for the files, or -1
  std::vector<std::string> fallbacks_;
  std::map<int, OpenFile> open_;
};

}  // namespace torva
