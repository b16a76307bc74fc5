/*
 * Turns an error number into its fixed English message through one switch. The views returned
 * point at string literals, so they stay valid for the whole run and nobody has to free them.
 */
#include "platform/interface/ErrorNumber.h"

namespace torva {

std::string_view errorMessage(ErrorNumber error) {
  // There is no default case, so a compiler that checks switches over enums can point out an
  // enumerator added without a message.
  switch (error) {
    case ErrorNumber::illegalFunctionCall: return "Illegal function call";
    case ErrorNumber::overflow: return "Overflow";
    case ErrorNumber::outOfMemory: return "Out of memory";
    case ErrorNumber::typeMismatch: return "Type mismatch";
    case ErrorNumber::outOfStringSpace: return "Out of string space";
    case ErrorNumber::deviceTimeout: return "Device timeout";
    case ErrorNumber::deviceFault: return "Device fault";
    case ErrorNumber::outOfPaper: return "Out of paper";
    case ErrorNumber::badFileNameOrNumber: return "Bad file name or number";
    case ErrorNumber::fileNotFound: return "File not found";
    case ErrorNumber::badFileMode: return "Bad file mode";
    case ErrorNumber::deviceIoError: return "Device I/O error";
    case ErrorNumber::inputPastEndOfFile: return "Input past end of file";
    case ErrorNumber::badFileName: return "Bad file name";
    case ErrorNumber::deviceUnavailable: return "Device unavailable";
    case ErrorNumber::permissionDenied: return "Permission denied";
    case ErrorNumber::diskNotReady: return "Disk not ready";
    case ErrorNumber::diskMediaError: return "Disk-media error";
    case ErrorNumber::pathFileAccessError: return "Path/File access error";
    case ErrorNumber::pathNotFound: return "Path not found";
    // Listed only to keep the switch complete; it shares the fallback below.
    case ErrorNumber::none: break;
  }
  // Also reached by a number cast to the enum that has no enumerator, such as 1.
  return "Unprintable error";
}

}  // namespace torva
