// The POSIX machine with a front end of the test's own: its devices come up
// in one order and go down in the reverse order, also when the front end
// cannot be had; a redirected standard input is the keyboard then, with the
// front end's keyboard only watching; the signal paths and the wake reach
// the front end through the machine.

#include "platform/posix/PosixMachine.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/Console.h"
#include "console/Run.h"
#include "platform/posix/Signals.h"
#include "platform/virtual/MemoryDisplay.h"

namespace torva {
namespace {

// A device that writes in the log when it comes up and goes down.
class LoggedDriver final : public Driver {
 public:
  LoggedDriver(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  void init() override { log_.push_back("up " + name_ + (handlerInstalled() ? " (handlers in)" : "")); }
  void shutdown() override { log_.push_back("down " + name_ + (handlerInstalled() ? " (handlers in)" : "")); }

  // Whether the machine's signal handlers are in place now: the resize's
  // handler is another than the process had before from the machine's
  // start to the very end of its shutdown (the end-time signals are ignored
  // from the start of the shutdown on, and stay so; a fault keeps its
  // handler).
  static bool handlerInstalled() { return resizeHandler() != before(); }
  static void* resizeHandler() {
    struct sigaction now {};
    sigaction(SIGWINCH, nullptr, &now);
    return reinterpret_cast<void*>(now.sa_sigaction);
  }
  static void* before() {
    static void* const found = resizeHandler();
    return found;
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// A front end's keyboard whose key-downs and break the test sets; it would
// type "x" if it were asked for keys.
class TestKeyboard final : public KeyInputDevice {
 public:
  std::string_view name() const override { return "test keyboard"; }
  std::optional<KeyPress> takeKey() override { return KeyPress::character('x'); }
  bool keyWaiting() override { return true; }
  void discardKeys() override {}
  std::uint64_t keyDownCount() override { return keyDowns; }
  bool takeBreak() override { return std::exchange(breakPending, false); }
  bool inputEnded() override { return false; }

  std::uint64_t keyDowns = 0;
  bool breakPending = false;
};

class TestFrontEnd final : public FrontEnd {
 public:
  explicit TestFrontEnd(std::vector<std::string>& log) : log_(log), screen_("screen", log), keys_("keys", log) {}

  std::function<bool(int)> console = [](int) { return true; };
  std::function<void()> failAfterScreen;

  bool isConsole(int fd) const override { return console(fd); }
  void start(const FrontEndServices& services, DriverStack& stack) override {
    clock_ = &services.clock;
    stack.start(screen_);
    if (failAfterScreen) failAfterScreen();
    stack.start(keys_);
  }
  DisplayDevice& display() override { return display_; }
  KeyInputDevice& keyboard() override { return keyboard_; }
  void afterWake(bool continued, bool resized) override {
    if (continued) ++continues;
    if (resized) ++resizes;
  }
  void breakFromSignal() noexcept override { breaks.fetch_add(1); }

  TestKeyboard keyboard_;
  MemoryDisplay display_;
  int continues = 0;
  int resizes = 0;
  std::atomic<int> breaks{0};

 private:
  std::vector<std::string>& log_;
  LoggedDriver screen_;
  LoggedDriver keys_;
  ClockDevice* clock_ = nullptr;
};

// Standard input on a pipe the test writes to, for the life of the object.
class PipedStandardInput {
 public:
  PipedStandardInput() {
    saved_ = ::dup(STDIN_FILENO);
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    writer_ = ends[1];
  }
  ~PipedStandardInput() {
    if (writer_ >= 0) ::close(writer_);
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  void write(const std::string& bytes) { EXPECT_EQ(::write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

 private:
  int saved_ = -1;
  int writer_ = -1;
};

TEST(PosixMachine, DevicesComeUpInOrderAndGoDownInTheReverseOrder) {
  LoggedDriver::before();
  std::vector<std::string> log;
  auto frontEnd = std::make_unique<TestFrontEnd>(log);
  TestFrontEnd& front = *frontEnd;
  {
    PosixMachine machine(std::move(frontEnd));
    machine.init();
    EXPECT_EQ(&machine.platform().display, &front.display_);
    EXPECT_EQ(&machine.platform().keys, &front.keyboard_) << "standard input is the console";
    machine.shutdown();
    machine.shutdown();  // twice changes nothing
  }
  // The front end's devices come up once the signal handlers are in, and
  // go down while they still are: a signal meanwhile still finds the
  // terminal put back.
  EXPECT_EQ(log, (std::vector<std::string>{"up screen (handlers in)", "up keys (handlers in)",
                                            "down keys (handlers in)", "down screen (handlers in)"}));
  EXPECT_FALSE(LoggedDriver::handlerInstalled()) << "the handlers are gone after the shutdown";
}

TEST(PosixMachine, AFrontEndThatCannotBeHadEndsTheRunWithItsStatusAndTakesDownWhatCameUp) {
  LoggedDriver::before();
  std::vector<std::string> log;
  auto frontEnd = std::make_unique<TestFrontEnd>(log);
  frontEnd->failAfterScreen = [] { throw MachineUnavailable("torva --test: nothing to show it on", 3); };
  PosixMachine machine(std::move(frontEnd));
  bool played = false;
  EXPECT_EQ(run(machine, [&](Console&) { played = true; }), 3);
  EXPECT_FALSE(played);
  EXPECT_EQ(log, (std::vector<std::string>{"up screen (handlers in)", "down screen (handlers in)"}));
  EXPECT_FALSE(LoggedDriver::handlerInstalled());
}

TEST(PosixMachine, ARedirectedInputIsTheKeyboardAndTheFrontEndOnlyWatches) {
  PipedStandardInput input;
  input.write("7\n");
  std::vector<std::string> log;
  auto frontEnd = std::make_unique<TestFrontEnd>(log);
  TestFrontEnd& front = *frontEnd;
  front.console = [](int fd) { return fd != STDIN_FILENO; };
  PosixMachine machine(std::move(frontEnd));
  machine.init();
  KeyInputDevice& keys = machine.platform().keys;
  EXPECT_NE(&keys, &front.keyboard_);
  EXPECT_FALSE(machine.processDevice().stdinIsConsole());
  EXPECT_TRUE(machine.processDevice().stdoutIsConsole());
  EXPECT_EQ(keys.takeKey(), KeyPress::character('7'));
  EXPECT_EQ(keys.takeKey(), KeyPress::character(13)) << "a LF alone ends the line";
  EXPECT_EQ(keys.takeKey(), std::nullopt);
  // Key-downs and the break are the front end's.
  front.keyboard_.keyDowns = 5;
  front.keyboard_.breakPending = true;
  EXPECT_EQ(keys.keyDownCount(), 5u);
  EXPECT_TRUE(keys.takeBreak());
  EXPECT_FALSE(keys.takeBreak());
  machine.shutdown();
}

TEST(PosixMachine, SignalsReachTheFrontEndAndEndTheWait) {
  // A machine that has ended leaves the end-time signals ignored, so that
  // its own exit status stands; a signal ignored at the start stays so.
  for (const int s : {SIGINT, SIGTERM, SIGWINCH}) std::signal(s, SIG_DFL);
  SignalHandlers::resetFlags();
  std::vector<std::string> log;
  auto frontEnd = std::make_unique<TestFrontEnd>(log);
  TestFrontEnd& front = *frontEnd;
  PosixMachine machine(std::move(frontEnd));
  machine.init();
  ClockDevice& clock = machine.platform().clock;
  const PitTime far = clock.now() + 10 * kPitClockHz;

  std::raise(SIGINT);
  EXPECT_EQ(front.breaks, 1) << "the break key as a signal";
  clock.waitUntil(far);
  EXPECT_LT(clock.now(), far) << "the signal's wake-up ended the wait";

  std::raise(SIGWINCH);
  clock.waitUntil(far);
  EXPECT_LT(clock.now(), far);
  EXPECT_EQ(front.resizes, 1) << "told after the wake";
  EXPECT_EQ(front.continues, 0);

  std::raise(SIGTERM);
  clock.waitUntil(far);
  EXPECT_LT(clock.now(), far);
  EXPECT_EQ(machine.processDevice().terminationRequest(), SIGTERM);
  machine.shutdown();
  SignalHandlers::resetFlags();
}

}  // namespace
}  // namespace torva
