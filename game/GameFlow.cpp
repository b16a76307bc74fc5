/*
 * Runs a whole session: asks about sound, shows the title, then plays number-guessing games until
 * the player declines another, enters -1 or has played nine. One GameState carries everything
 * between the steps, and each finished game leaves its marks and wrong-guess count in the record
 * that showResults prints later. Since showResults does not return, each call to it ends the flow
 * on the spot, even from inside the guessing loop.
 */
#include "game/GameFlow.h"

#include <cmath>

#include "console/Console.h"
#include "game/GameState.h"
#include "game/Results.h"

namespace torva {
namespace {

// Printed from column 25, these blank columns 25 to 41 and 25 to 45 of the message row.
const std::string kClearMessage17(17, ' ');
const std::string kClearMessage21(21, ' ');

bool isYes(const std::string& answer) {
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace

void runGame(Console& console) {
  GameState state;
  runGame(console, state);
}

void runGame(Console& console, GameState& s) {
  TextScreen& screen = console.screen;
  Keyboard& keyboard = console.keyboard;
  // Each step names itself before it runs, so an error report's address
  // tells which statement of the flow failed.
  const auto step = [&console](std::uint16_t number) {
    console.report.atStatement(kGameFlowModule, number);
  };

  // Start-up.
  step(1);
  screen.clearScreen();
  step(2);
  s.gameNumber = 1;
  step(3);
  screen.setColor(15);
  step(4);
  for (int i = 0; i < 3; ++i) screen.printString("", true);
  step(5);
  s.soundChoice = keyboard.inputText("Do You Want Sound?(Y/n)");
  step(6);
  if (s.soundChoice == "Y") s.soundChoice = "y";
  if (s.soundChoice == "N") s.soundChoice = "n";
  // Just pressing Enter means yes. soundOn() compares with "y" alone, so the answer must be
  // normalised before its first use below.
  if (s.soundChoice.empty()) s.soundChoice = "y";
  // The audio output opens in the background now, so the title tune finds
  // it ready.
  if (s.soundOn()) console.speaker.prepareOutput();

  // Title.
  step(7);
  console.images.loadScreenImage("TITLE.DSC");
  step(8);
  if (s.soundOn()) console.speaker.playNotes("abbcde");
  step(9);
  for (s.loopCounter = 1; s.loopCounter <= 4000; s.loopCounter += 1) {
  }

  for (;;) {
    // Game set-up.
    step(10);
    screen.clearScreen();
    step(11);
    console.images.loadScreenImage("screen.dsc");
    step(12);
    // Reseeding has to come before the draw, so that each game's number follows from the time of
    // day.
    console.random.reseed(static_cast<double>(console.clock.secondsSinceMidnight()));
    step(13);
    const float r = console.random.nextUniform();
    // For r in [0, 1) this gives a whole number from 1 to 100: 0.427 becomes 42.7, then 42, then
    // 43.
    s.drawnNumber = static_cast<float>(std::floor(static_cast<double>(r) * 100.0) + 1.0);
    step(14);
    s.wrongGuesses = 0;
    step(15);
    screen.moveCursor(14, 31);
    screen.setColor(15);
    screen.printString("-1 WILL QUIT", true);

    // Guessing loop.
    for (;;) {
      step(16);
      // After a ninth game and another yes, gameNumber is 10 and the run ends here, which keeps
      // the record index below within 1 to 9.
      if (s.gameNumber > 9) showResults(console, s);
      step(17);
      // Cleared on each pass; a leftover "yes" would refuse every later guess.
      s.rangeError = "nope";
      step(18);
      screen.moveCursor(17, 33);
      screen.setColor(12);
      screen.printNumber(s.gameNumber, true);
      screen.setColor(11);
      screen.moveCursor(17, 33);
      // The brackets go on after the number because they overwrite columns 33 and 35, leaving
      // column 34 between them.
      screen.printString("[", true);
      screen.moveCursor(17, 35);
      screen.printString("]", true);
      step(19);
      screen.moveCursor(9, 37);
      screen.printString("   ", true);
      screen.moveCursor(9, 37);
      screen.setColor(14);
      step(20);
      s.guess = keyboard.inputReal("");
      step(21);
      // Tested before the range check, which would otherwise reject -1 as an error. The game in
      // progress keeps its empty marks.
      if (s.guess == -1) showResults(console, s);
      step(22);
      if (s.guess < 0 || s.guess > 100) {
        screen.moveCursor(14, 25);
        screen.printString(kClearMessage17, true);
        screen.setColor(12);
        screen.moveCursor(14, 35);
        screen.printString("ERROR!!", true);
        if (s.soundOn()) console.speaker.playTone(250, 7.0f);
        s.rangeError = "yes";
      }
      step(23);
      // A refused guess is asked again without counting as wrong.
      if (s.rangeError == "yes") continue;
      bool judged = false;
      step(24);
      if (s.guess > s.drawnNumber) {
        screen.setColor(12);
        screen.moveCursor(11, 39);
        screen.printString("HIGH", true);
        s.wrongGuesses += 1;
        judged = true;
      } else {
        step(25);
        if (s.guess < s.drawnNumber) {
          screen.setColor(12);
          screen.moveCursor(11, 39);
          // Blanks out a previous "HIGH" first; "LOW" alone would leave "LOWH".
          screen.printString("    ", true);
          screen.moveCursor(11, 39);
          screen.printString("LOW", true);
          s.wrongGuesses += 1;
          judged = true;
        }
      }
      if (judged) {
        step(26);
        screen.moveCursor(17, 56);
        screen.printNumber(s.wrongGuesses, true);
        screen.setColor(11);
        screen.moveCursor(17, 56);
        screen.printString("[", true);
        screen.moveCursor(17, 58);
        screen.printString("]", true);
      }
      step(27);
      // The ninth wrong guess ends the game; a right one after eight wrong still wins.
      if (s.guess == s.drawnNumber || s.wrongGuesses == 9) break;
    }

    // Outcome.
    GameRecord& record = s.records[static_cast<std::size_t>(wholeNumber(s.gameNumber))];
    if (s.guess == s.drawnNumber) {
      step(28);
      screen.moveCursor(14, 25);
      screen.printString(kClearMessage17, true);
      screen.setColor(14);
      screen.moveCursor(14, 33);
      screen.printString("YOU GOT IT!", true);
      if (s.soundOn()) console.speaker.playNotes("AB");
      record.wonMark = "X";
      record.lostMark = "-";
      console.clock.sleepSeconds(3);
      screen.clearScreen();
    } else {
      step(29);
      screen.moveCursor(14, 25);
      screen.printString(kClearMessage21, true);
      screen.setColor(12);
      screen.moveCursor(14, 30);
      screen.printString("SORRY...YOU LOSE!", true);
      record.lostMark = "X";
      record.wonMark = "-";
      if (s.soundOn()) console.speaker.playTone(250, 7.0f);
      console.clock.sleepSeconds(3);
      screen.clearScreen();
    }

    // Play-again question.
    for (;;) {
      step(30);
      screen.clearScreen();
      screen.setColor(11);
      screen.moveCursor(12, 30);
      // Stored for wins and losses alike; asking again just stores the same count.
      record.guessCount = static_cast<float>(s.wrongGuesses);
      s.playAgainAnswer = keyboard.inputText("Play Again(y/n):");
      step(31);
      if (!s.playAgainAnswer.empty() && s.playAgainAnswer != " ") break;
    }
    step(32);
    if (!isYes(s.playAgainAnswer)) break;
    s.gameNumber += 1;
  }

  // Hand-over.
  step(33);
  showResults(console, s);
}

}  // namespace torva
