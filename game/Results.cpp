#include "game/Results.h"

#include <string>

#include "console/Console.h"
#include "game/GameFlow.h"
#include "game/GameState.h"

namespace torva {
namespace {

// An address line of the notice: 30 blanks, the text, blanks up to `length`.
std::string addressLine(std::string_view text, std::size_t length) {
  std::string line(30, ' ');
  line += text;
  if (line.size() < length) line.append(length - line.size(), ' ');
  return line;
}

std::string blanks(std::size_t count) { return std::string(count, ' '); }

}  // namespace

void showResults(Console& console, GameState& s) {
  TextScreen& screen = console.screen;
  // Each step names itself before it runs, so an error report's address
  // tells which one failed; the parts of a table row are all step 7.
  const auto step = [&console](std::uint16_t number) {
    console.report.atStatement(kResultsModule, number);
  };

  // The results table.
  step(1);
  screen.clearScreen();
  step(2);
  s.tableRow = 5;
  step(3);
  screen.setColor(11);
  step(4);
  screen.moveCursor(3);
  step(5);
  screen.tabToColumn(20);
  step(6);
  screen.printString("GAME #  |  # OF GUESSES  |  WON  |  LOST", true);
  for (s.loopCounter = 1; step(7), s.loopCounter <= 9; s.loopCounter += 1) {
    const GameRecord& record = s.records[static_cast<std::size_t>(wholeNumber(s.loopCounter))];
    screen.setColor(11);
    screen.moveCursor(wholeNumber(s.tableRow - 1), 19);
    screen.printString(std::string(42, '-'), true);
    screen.setColor(15);
    screen.moveCursor(wholeNumber(s.tableRow), 20);
    screen.printString(blanks(2), false);
    screen.printNumber(s.loopCounter, false);
    screen.printString(blanks(10), false);
    screen.printNumber(record.guessCount, false);
    screen.printString(blanks(11), false);
    screen.printString(record.wonMark, false);
    screen.printString(blanks(7), false);
    screen.printString(record.lostMark, false);
    screen.printString(" ", true);
    s.tableRow += 2;
  }
  step(8);
  screen.setColor(10);
  screen.moveCursor(23, 26);
  screen.printString("Press <SPACE> When Done...", true);

  // Only the space bar leaves the table. The loop does nothing but poll, so
  // a poll of an empty keyboard sleeps until a key comes, and the table
  // wakes the program for nothing else; with a redirected standard input it
  // waits for each byte, and the input's end ends the program in the orderly
  // way.
  step(9);
  while (console.keyboard.pollKey(Keyboard::PollNap::untilKey) != " ") {
  }

  // The closing notice.
  step(10);
  screen.clearScreen();
  screen.setColor(14);
  step(11);
  screen.printString(blanks(45), true);
  screen.printString(blanks(5) + "If you would like to help support my programming please send", true);
  screen.printString(blanks(5) + "a donation to:" + blanks(35), true);
  screen.printString(blanks(39), true);
  screen.printString(blanks(47), true);
  screen.printString(blanks(41), true);
  screen.printString(addressLine("The torva project", 57), true);
  screen.printString(addressLine("c/o its contributors", 58), true);
  screen.printString(addressLine("see the README file", 59), true);
  screen.printString(addressLine("that came with this game", 60), true);
  screen.printString(addressLine("Anywhere on Earth", 56), true);
  screen.printString(blanks(39), true);
  screen.printString("", true);
  screen.printString(blanks(40), true);
  screen.printString(blanks(5) + "Thank you for your support!  And I hope you enjoy the game!", true);
  step(12);
  for (s.loopCounter = 1; s.loopCounter <= 20000; s.loopCounter += 1) {
  }
  step(13);
  screen.setColor(7);
  step(14);
  console.report.endProgram();
}

}  // namespace torva
