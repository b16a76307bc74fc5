#pragma once

#include <cstddef>

namespace torva {

// Writes every byte to fd, for the paths that give the terminal back from a
// signal handler as well as for ordinary ones. A descriptor that takes
// nothing for a second (a non-blocking one whose reader has stalled) is
// given up. False when not every byte went out. Async-signal-safe.
bool writeAllSignalSafe(int fd, const char* bytes, std::size_t length) noexcept;

}  // namespace torva
