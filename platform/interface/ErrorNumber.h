#pragma once
// The numbered errors of the console services, with their messages. A
// service that cannot carry out an operation ends the program with one of
// them; the devices answer their failures with them too.

#include <cstdint>
#include <string_view>

namespace torva {

enum class ErrorNumber : std::uint16_t {
  none = 0,  // no error: the recorded error state of a run that has had none
  illegalFunctionCall = 5,
  overflow = 6,
  outOfMemory = 7,
  typeMismatch = 13,
  outOfStringSpace = 14,
  deviceTimeout = 24,
  deviceFault = 25,
  outOfPaper = 27,
  badFileNameOrNumber = 52,
  fileNotFound = 53,
  badFileMode = 54,
  deviceIoError = 57,
  inputPastEndOfFile = 62,
  badFileName = 64,
  deviceUnavailable = 68,
  permissionDenied = 70,
  diskNotReady = 71,
  diskMediaError = 72,
  pathFileAccessError = 75,
  pathNotFound = 76,
};

// The message of a numbered error, or "Unprintable error" for a number that
// has none.
std::string_view errorMessage(ErrorNumber error);

constexpr int numberOf(ErrorNumber error) { return static_cast<int>(error); }

}  // namespace torva
