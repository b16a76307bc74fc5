// libFuzzer entry point for the key decoder: any byte stream, split into
// reads at points and arrival times taken from the first bytes of the input,
// then flushed. Every event must be well formed, nothing may stay pending
// after the flush, and while the reads follow each other within the Esc
// timeout the split must not change the keys.
// Built from the source root with clang++ -std=c++20
// -fsanitize=fuzzer,address,undefined -I. and this file with
// platform/real/KeyDecoder.cpp and platform/Cp437.cpp.
//
// Input layout: byte 0 holds the options (bit 0: 0x7f is Del rather than
// Backspace; bit 1: terminal description keys; bit 2: gaps may reach past the
// Esc timeout; bits 3-6: the number of reads after the first, 0 to 15); then
// one length byte per such read, then one gap byte per such read; the rest
// is the stream. The last read takes whatever the lengths leave.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/terminal/KeyDecoder.h"

namespace {

using torva::KeyDecoder;
using torva::KeyEvent;
using torva::KeyPress;
using torva::PitTime;

// The scan codes of the PC key table; no other extended key may come out.
bool knownScanCode(std::uint8_t s) {
  return s == 3 || s == 15 || (s >= 16 && s <= 25) || (s >= 30 && s <= 38) || (s >= 44 && s <= 50) ||
         (s >= 59 && s <= 68) || s == 71 || s == 72 || s == 73 || s == 75 || s == 77 ||
         (s >= 79 && s <= 83) || (s >= 84 && s <= 140);
}

void check(bool condition) {
  if (!condition) std::abort();
}

void checkEvent(const KeyEvent& e) {
  switch (e.kind) {
    case KeyEvent::Kind::key:
      if (e.key.kind == KeyPress::Kind::character) {
        check(e.key.code >= 1);
      } else {
        check(knownScanCode(e.key.code));
      }
      check(e.first == 0 && e.second == 0);
      break;
    case KeyEvent::Kind::keyDown:
    case KeyEvent::Kind::ctrlBreak:
      check(e.key == KeyPress{} && e.first == 0 && e.second == 0);
      break;
    case KeyEvent::Kind::kittyFlags:
    case KeyEvent::Kind::deviceAttributes:
      check(e.key == KeyPress{} && e.first >= 0 && e.second >= 0);
      break;
    case KeyEvent::Kind::cursorStyle:
      check(e.key == KeyPress{} && e.first >= 0 && e.first <= 99 && (e.second == 1 || e.first == 0));
      break;
    case KeyEvent::Kind::cursorColour:
      check(e.key == KeyPress{} && e.first >= 0 && e.first <= 0xffffff && e.second == 0);
      break;
    default:
      check(false);
  }
}

KeyDecoder::Config config(std::uint8_t options) {
  KeyDecoder::Config c;
  c.delIsBackspace = (options & 1) == 0;
  if (options & 2) {
    // What xterm's description names, and some strings no built-in table has.
    c.extraKeys = {{"\x1bOP", KeyPress::extended(59)},    {"\x1b[1;5D", KeyPress::extended(115)},
                   {"\x1bOM", KeyPress::character(13)},  {"\x1b[3~", KeyPress::extended(83)},
                   {"\x1b[[Z", KeyPress::extended(15)},  {"\x1bz", KeyPress::extended(68)},
                   {"", KeyPress::extended(60)},         {"plain", KeyPress::extended(61)}};
  }
  return c;
}

struct Read {
  std::string_view bytes;
  PitTime at;
};

// Feeds the reads, checking the decoder's state after each one, then
// flushes once the Esc timeout has passed after the last one.
std::vector<KeyEvent> decode(std::uint8_t options, const std::vector<Read>& reads) {
  KeyDecoder decoder(config(options));
  std::vector<KeyEvent> events;
  std::size_t bytes = 0;
  PitTime last = 0;
  for (const Read& r : reads) {
    decoder.feed(r.bytes, r.at, events);
    if (!r.bytes.empty()) last = r.at;
    bytes += r.bytes.size();
    check(decoder.pending() == (decoder.flushDeadline() != torva::kForever));
    if (decoder.pending()) check(decoder.flushDeadline() == last + KeyDecoder::kEscapeTimeout);
  }
  // A flush before the timeout settles nothing.
  const std::size_t before = events.size();
  if (decoder.pending()) {
    decoder.flush(last + KeyDecoder::kEscapeTimeout - 1, events);
    check(events.size() == before && decoder.pending());
  }
  decoder.flush(last + KeyDecoder::kEscapeTimeout, events);
  check(!decoder.pending() && decoder.flushDeadline() == torva::kForever);
  // Every event takes at least one byte of its own.
  check(events.size() <= bytes);
  for (const KeyEvent& e : events) checkEvent(e);

  // Nothing of the stream lingers: the next key is read as itself.
  std::vector<KeyEvent> after;
  decoder.feed("a", last + 2 * KeyDecoder::kEscapeTimeout, after);
  check(after.size() == 1 && after[0] == KeyEvent::character('a'));
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::size_t splits = (options >> 3) & 0x0f;
  const bool longGaps = (options & 4) != 0;
  if (size < 1 + 2 * splits) return 0;
  const std::uint8_t* lengths = data + 1;
  const std::uint8_t* gaps = data + 1 + splits;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1 + 2 * splits),
                                size - 1 - 2 * splits);

  // The reads: arrival times grow by the gap bytes, scaled to stay within
  // the Esc timeout unless long gaps are chosen.
  std::vector<Read> reads;
  std::size_t at = 0;
  PitTime now = 1000;
  for (std::size_t i = 0; i < splits; ++i) {
    const std::size_t length = std::min<std::size_t>(lengths[i], stream.size() - at);
    reads.push_back({stream.substr(at, length), now});
    at += length;
    const PitTime gap = longGaps ? static_cast<PitTime>(gaps[i]) * KeyDecoder::kEscapeTimeout / 64
                                 : static_cast<PitTime>(gaps[i]) * (KeyDecoder::kEscapeTimeout - 1) / 255;
    if (length > 0) now += gap;
  }
  reads.push_back({stream.substr(at), now});

  const std::vector<KeyEvent> split = decode(options, reads);
  if (!longGaps) {
    const std::vector<KeyEvent> whole = decode(options, {{stream, 1000}});
    check(split == whole);
  }
  return 0;
}
