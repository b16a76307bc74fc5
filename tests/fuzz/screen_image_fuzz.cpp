// Fuzzes the screen image loader with any file contents on the memory
// platform. Beyond the sanitizers it checks the loader's promises: the
// destination cells hold exactly the data bytes that arrived, nothing else
// changes, the file is closed, the reads are 7 and `length` bytes, and the
// error is 54 exactly when the file is shorter than its header says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/Console.h"
#include "platform/virtual/VirtualPlatform.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace torva;
  VirtualPlatform machine;
  Console console(machine.platform());
  TextScreen& screen = console.screen;
  screen.setColor(11);
  screen.moveCursor(9, 37);
  for (std::size_t i = 0; i < kScreenBytes; ++i) screen.screenCells()[i] = static_cast<std::uint8_t>(i * 13);
  const ScreenCells before = screen.screenCells();
  machine.files.add("SCREEN.DSC", std::string(reinterpret_cast<const char*>(bytes), size));

  int error = 0;
  try {
    console.images.loadScreenImage("screen.dsc");
  } catch (const ProgramEnd& end) {
    error = numberOf(end.errorNumber);
  }

  ScreenCells expected = before;
  if (size < 7) {
    check(error == 54);
    check(machine.files.reads() == std::vector<std::size_t>{7});
  } else {
    const auto word = [bytes](std::size_t at) { return static_cast<unsigned>(bytes[at] | (bytes[at + 1] << 8)); };
    const unsigned segment = word(1);
    const unsigned offset = word(3);
    const std::size_t length = word(5);
    const std::size_t arrived = std::min(length, size - 7);
    for (std::size_t i = 0; i < arrived; ++i) {
      const unsigned long linear = segment * 16ul + ((offset + i) & 0xFFFFu);
      if (linear >= 0xB8000 && linear < 0xB8000 + kScreenBytes) expected[linear - 0xB8000] = bytes[7 + i];
    }
    check(error == (arrived < length ? 54 : 0));
    check(machine.files.reads() == (std::vector<std::size_t>{7, length}));
  }
  check(screen.screenCells() == expected);
  check(machine.display.cells() == expected);
  check(screen.cursorRow() == 9 && screen.cursorColumn() == 37 && screen.foreground() == 11);
  check(machine.files.openCount() == 0);
  return 0;
}
