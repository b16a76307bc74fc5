/*
 * Builds the devices on the page's calls, starts them in order and stops them in reverse. Page
 * events come in through takeIn, which passes each to handle and so to the keyboard, canvas,
 * process or speaker. The module suspends itself in PageClock's waitUntil, which gathers events
 * before and after the pause and then gives the display and the speaker their turn.
 */
#include "platform/web/WebMachine.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "platform/pc/LocalTimeOfDay.h"
#include "platform/pc/VgaTextPicture.h"
#include "platform/web/PageImports.h"
#include "platform/web/PageTime.h"

namespace torva {
namespace {

std::vector<std::uint8_t> readWholeFile(const char* path) {
  // A file that cannot be opened gives an empty result, not an exception; init learns of it only
  // through the font parser.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

WebMachine::WebMachine()
    : keyboard_([this] {
                  // The display does not exist until init builds it, and a refused character taken
                  // in before that can already ask for the bell.
                  if (display_) display_->ringBell();
                },
                [this] { takeIn(); }),
      speaker_([this] { return clock_.now(); }, [this](PitTime deadline) { clock_.waitUntil(deadline); }) {}

WebMachine::~WebMachine() { shutdown(); }

void WebMachine::start(Driver& driver) {
  // Listed only once init has returned: a driver whose init throws is not shut down here, while
  // those started before it are.
  driver.init();
  started_.push_back(&driver);
}

void WebMachine::init() {
  start(process_);
  const std::vector<std::uint8_t> fontBytes = readWholeFile(kWebFontPath);
  PsfFontLoad load = parsePsfFont(fontBytes, kCellHeight);
  if (!load.font) throw std::runtime_error("font: " + load.error);
  font_.emplace(std::move(*load.font));
  start(clock_);
  // The canvas's first size comes as the page's first event.
  takeIn();
  display_.emplace(*font_, canvas_, PictureAspect::squarePixels, [this] { return clock_.now(); });
  start(*display_);
  start(keyboard_);
  start(speaker_);
  // The pictures are in the game's own directory, its current one.
  if (::chdir(kWebGameDirectory) != 0) throw std::runtime_error("files: no game directory");
  start(files_);
  platform_.emplace(Platform{clock_, keyboard_, *display_, speaker_, files_, process_});
  display_->canvasChanged();
}

void WebMachine::shutdown() {
  while (!started_.empty()) {
    Driver* driver = started_.back();
    // Off the list before its shutdown runs, so a second call, such as the destructor's, finds
    // nothing to repeat.
    started_.pop_back();
    driver->shutdown();
  }
}

bool WebMachine::takeIn() {
  // The keyboard asks for what has arrived from inside the handling of an
  // event too (the bell of a refused character): one taker at a time.
  if (takingIn_) return false;
  takingIn_ = true;
  bool any = false;
  for (PageEvent event = takePageEvent(); event.kind != PageEvent::Kind::none; event = takePageEvent()) {
    handle(event);
    any = true;
  }
  takingIn_ = false;
  return any;
}

void WebMachine::handle(const PageEvent& event) {
  switch (event.kind) {
    case PageEvent::Kind::keyDown: keyboard_.keyDown(event.text, static_cast<PcModifiers>(event.a)); break;
    case PageEvent::Kind::keyUp: keyboard_.keyUp(event.text); break;
    case PageEvent::Kind::text: keyboard_.text(event.text); break;
    case PageEvent::Kind::breakKey: keyboard_.pressBreak(); break;
    case PageEvent::Kind::resize:
      canvas_.resize(event.a, event.b);
      if (display_) display_->canvasChanged();
      break;
    // Closing the page ends the game as a hang-up of its terminal does.
    case PageEvent::Kind::close: process_.requestTermination(SIGHUP); break;
    case PageEvent::Kind::audio: speaker_.audioSettled(); break;
    case PageEvent::Kind::none: break;
  }
}

PitTime WebMachine::PageClock::now() { return pitFromPageMilliseconds(torva_now()); }

TimeOfDay WebMachine::PageClock::timeOfDay() {
  timeval t{};
  ::gettimeofday(&t, nullptr);
  // Microseconds become hundredths, cut off: 987654 gives 98.
  return localTimeOfDay(t.tv_sec, static_cast<int>(t.tv_usec / 10000));
}

void WebMachine::PageClock::waitUntil(PitTime deadline) {
  WebMachine& m = owner_;
  // Events that came meanwhile wake the wait at once.
  if (!m.takeIn()) {
    // The wait ends at the earliest of these moments or at a page event, so it may return before
    // the deadline and callers must test their own condition again.
    PitTime due = std::min(deadline, m.speaker_.suspendDeadline());
    if (m.display_) due = std::min(due, m.display_->nextChange());
    if (due > now()) torva_wait(pageMillisecondsFromPit(due));
    m.takeIn();
  }
  if (m.display_) m.display_->update();
  m.speaker_.suspendWhenIdle();
}

bool WebMachine::PageProcess::writeStdout(std::string_view bytes) {
  // The copy supplies the closing NUL that a string_view need not have.
  const std::string text(bytes);
  torva_report(text.c_str(), 0);
  return true;
}

void WebMachine::PageProcess::reportOnStandardError(std::string_view text) {
  const std::string copy(text);
  torva_report(copy.c_str(), 1);
}

}  // namespace torva
