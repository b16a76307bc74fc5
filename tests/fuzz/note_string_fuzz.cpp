// Fuzzes the note language: any string through playNotes, with the queue and
// the player on virtual time. An error must be "Illegal function call", the
// settings must stay in their ranges, and every tone sounded must be one the
// speaker can make.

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Long strings only repeat what short ones test, and each note takes
  // hundreds of player steps of virtual time.
  if (size > 512) return 0;
  torva::VirtualPlatform machine;
  torva::Console console(machine.platform());
  // Zero bytes split the input into successive calls, whose settings carry
  // over from one to the next.
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    try {
      console.speaker.playNotes(std::string_view(input).substr(start, end - start));
    } catch (const torva::ProgramEnd& stop) {
      check(stop.cause == torva::ProgramEnd::Cause::numberedError && torva::numberOf(stop.errorNumber) == 5);
      break;
    }
    const torva::MusicState& music = console.speaker.music();
    check(music.tempo >= 32 && music.tempo <= 255);
    check(music.noteLength >= 1 && music.noteLength <= 64);
    check(music.octave >= 0 && music.octave <= 6);
    check(console.speaker.entriesQueued() <= torva::SoundQueue::kCapacity);
    start = end + 1;
  }
  // Let what was queued play out.
  while (machine.speaker.running()) {
    machine.clock.advanceTo(machine.clock.now() + 4096 * torva::kStepPeriod);
  }
  for (const auto& change : machine.speaker.changes()) {
    check(change.frequency == 0 || (change.frequency >= 37 && change.frequency <= 32767));
  }
  console.speaker.stopSound();
  return 0;
}
