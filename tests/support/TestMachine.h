#pragma once
// A whole program on the deterministic platform: the console services over
// virtual devices, run in-process.

#include "console/Console.h"
#include "console/Run.h"
#include "platform/virtual/VirtualPlatform.h"
#include "support/ErrorNumbers.h"

namespace torva {

struct TestMachine {
  explicit TestMachine(VirtualPlatformOptions options = {}) : machine(options), console(machine.platform()) {}

  // Runs `body` to its end; returns the exit code.
  int run(const GameBody& body) { return torva::run(console, body); }

  // What the display shows.
  std::string line(int row) const { return machine.display.line(row); }
  std::string text(int row, int column, int length) const { return machine.display.text(row, column, length); }
  std::uint8_t attributeAt(int row, int column) const { return machine.display.attributeAt(row, column); }

  VirtualPlatform machine;
  Console console;
};

}  // namespace torva
