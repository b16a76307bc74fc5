#pragma once
// Files, as the screen image loader needs them: open a named file in the
// current directory for reading while others may not write it, read a given
// number of bytes, close. Failures come back as the console's error numbers.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Driver.h"

namespace torva {

struct FileOpenResult {
  int handle = -1;
  int error = 0;  // 0, or the error number of the failed open
};

struct FileReadResult {
  std::size_t count = 0;  // bytes that arrived
  int error = 0;          // 0, or the error number of a failed read
};

class FileSystemDevice : public Driver {
 public:
  virtual FileOpenResult openForReading(std::string_view name) = 0;
  // One read of at most `size` bytes straight into `destination`.
  virtual FileReadResult read(int handle, std::uint8_t* destination, std::size_t size) = 0;
  virtual void close(int handle) = 0;
  // Closes every file still open (the end of the program).
  virtual void closeAll() = 0;
};

}  // namespace torva
