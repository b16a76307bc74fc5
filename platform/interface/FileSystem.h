#pragma once
// Files, as the screen image loader needs them: open a named file in the
// current directory for reading while others may not write it, read a given
// number of bytes, close. Failures come back as the console's error numbers.
// Names are matched without regard to case.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/interface/Driver.h"
#include "platform/interface/ErrorNumber.h"

namespace torva {

struct FileOpenResult {
  int handle = -1;
  ErrorNumber error = ErrorNumber::none;  // or the error of the failed open
};

struct FileReadResult {
  std::size_t count = 0;                  // bytes that arrived
  ErrorNumber error = ErrorNumber::none;  // or the error of a failed read
};

// The letters a to z as capitals, every other byte as it is: how names are
// compared without regard to case.
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

class FileSystemDevice : public Driver {
 public:
  virtual FileOpenResult openForReading(std::string_view name) = 0;
  // One read of at most `size` bytes straight into `destination`.
  // A handle that is not open is error 52, "Bad file name or number".
  virtual FileReadResult read(int handle, std::uint8_t* destination, std::size_t size) = 0;
  virtual void close(int handle) = 0;
  // Closes every file still open (the end of the program).
  virtual void closeAll() = 0;
};

}  // namespace torva
