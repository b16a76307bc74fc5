// The floor of the keystroke-to-echo benchmark: its terminal in raw mode,
// every byte read written straight back. Ends at the end of its input or
// at Ctrl+D.
#include <termios.h>
#include <unistd.h>

#include <cstring>

int main() {
  termios saved{};
  if (::tcgetattr(0, &saved) != 0) return 1;
  termios raw = saved;
  ::cfmakeraw(&raw);
  ::tcsetattr(0, TCSANOW, &raw);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0 || std::memchr(buffer, 4, static_cast<std::size_t>(n)) != nullptr) break;
    if (::write(1, buffer, static_cast<std::size_t>(n)) != n) break;
  }
  ::tcsetattr(0, TCSANOW, &saved);
  return 0;
}
