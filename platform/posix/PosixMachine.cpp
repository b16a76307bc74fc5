#include "platform/posix/PosixMachine.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <stdexcept>

#include "platform/audio/SpeakerChoice.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/Signals.h"
#include "platform/posix/StandardInputKeys.h"
#include "platform/posix/StandardStreamsCapture.h"
#include "platform/posix/SystemClock.h"
#include "platform/posix/Wakeup.h"

namespace torva {

void requestHangUp() noexcept {
  SignalHandlers::requestTermination(SIGHUP);
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangUp, nullptr);
}

// Every device but the process and the front end's, made when init begins.
struct PosixMachine::Devices {
  // The system clock, with what the program does whenever its wait wakes:
  // the speaker's device closed after a silence, the capture kept small,
  // the front end told of a continue or a new terminal size.
  class WakingClock final : public ClockDevice {
   public:
    explicit WakingClock(PosixMachine& machine) : machine_(machine) {}
    std::string_view name() const override { return "clock"; }
    PitTime now() override { return devices().systemClock.now(); }
    TimeOfDay timeOfDay() override { return devices().systemClock.timeOfDay(); }
    void waitUntil(PitTime deadline) override;

   private:
    Devices& devices() { return *machine_.devices_; }
    PosixMachine& machine_;
  };

  explicit Devices(PosixMachine& machine)
      : signals({&hookBreak, &hookWake, &hookRelease, &hookResume, &hookEmergency, &hookInBackground}), clock(machine) {
    // An installed game finds its pictures beside itself when the current
    // directory has none.
    files.setFallbackDirectories(PosixFiles::directoriesBeside(PosixFiles::ownExecutable()));
  }

  Wakeup wakeup;
  EventLoop loop{wakeup};
  StandardStreamsCapture capture;
  SignalHandlers signals;
  SystemClock systemClock{loop};
  WakingClock clock;
  std::unique_ptr<StandardInputKeys> input;
  std::unique_ptr<AudioSpeaker> speaker;
  PosixFiles files;
  std::optional<Platform> platform;
};

void PosixMachine::Devices::WakingClock::waitUntil(PitTime deadline) {
  Devices& d = devices();
  FrontEnd& frontEnd = *machine_.frontEnd_;
  // What the screen operations changed goes out before the program waits.
  frontEnd.display().flush();
  // The speaker's device closes after a silence, and the front end may have
  // a moment of its own, so these end a wait too (callers look at their own
  // condition again).
  PitTime until = std::min(deadline, frontEnd.nextWake());
  if (d.speaker) until = std::min(until, d.speaker->closeDeadline());
  d.systemClock.waitUntil(until);
  if (d.speaker) d.speaker->closeWhenIdle();
  d.capture.trim();
  const bool continued = SignalHandlers::takeRedrawRequest();
  const bool resized = SignalHandlers::takeSizeChange();
  frontEnd.afterWake(continued, resized);
}

void PosixMachine::FrontEndProcess::init() {
  PosixProcess::init();
  stdinConsole_ = frontEnd_.isConsole(STDIN_FILENO);
  stdoutConsole_ = frontEnd_.isConsole(STDOUT_FILENO);
}

PosixMachine::PosixMachine(std::unique_ptr<FrontEnd> frontEnd)
    : frontEnd_(std::move(frontEnd)), process_(*frontEnd_) {}

PosixMachine::~PosixMachine() { shutdown(); }

Platform& PosixMachine::platform() {
  if (!devices_ || !devices_->platform) throw std::logic_error("the machine is used before its init");
  return *devices_->platform;
}

void PosixMachine::init() {
  if (active_ != nullptr && active_ != this) throw std::logic_error("another machine is running");
  // Before any descriptor of the program's own is made: none must pass for
  // a standard stream.
  openMissingStandardDescriptors();
  // The process finds out what standard input and output are before the
  // capture points the terminal ones elsewhere; it goes down last, writing
  // its words for standard error after the capture has copied out what
  // others wrote.
  stack_.start(process_);
  devices_ = std::make_unique<Devices>(*this);
  active_ = this;
  Devices& d = *devices_;
  if (frontEnd_->capturesStandardStreams()) stack_.start(d.capture);
  stack_.start(d.signals);
  frontEnd_->start(FrontEndServices{d.loop, d.clock, process_, d.capture}, stack_);
  KeyInputDevice* keys = &frontEnd_->keyboard();
  if (!process_.stdinIsConsole()) {
    // The key presses come from standard input; the front end's keyboard
    // only watches.
    d.input = std::make_unique<StandardInputKeys>(STDIN_FILENO, d.loop, *keys);
    stack_.start(*d.input);
    keys = d.input.get();
  }
  // The way to the sound is chosen up front from what the machine offers;
  // where it is SDL's audio, a front end's SDL is shared.
  d.speaker = makeSpeaker(frontEnd_->loadedSdl());
  stack_.start(*d.speaker);
  stack_.start(d.files);
  d.platform.emplace(Platform{d.clock, *keys, frontEnd_->display(), *d.speaker, d.files, process_});
}

void PosixMachine::shutdown() {
  if (devices_ && !stack_.empty()) devices_->signals.endBegins();
  // The reverse order: the signal handlers go after the front end, so that
  // a signal during the shutdown still finds the terminal put back; the
  // capture after them, once nothing of the game writes any more; the
  // speaker gives its audio back before a window gives SDL back.
  stack_.shutdownAll();
  if (active_ == this) active_ = nullptr;
}

bool PosixMachine::waitUntilUsable() {
  if (!devices_ || !devices_->platform) return true;
  return frontEnd_->waitUntilUsable(devices_->clock);
}

void PosixMachine::holdLastScreen() {
  if (!devices_ || !devices_->platform) return;
  frontEnd_->holdLastScreen(devices_->clock);
}

// What the signal handlers call; they find the machine through `active_`,
// which is set before the handlers are installed and cleared after they are
// removed.
void PosixMachine::hookBreak() {
  if (active_) active_->frontEnd_->breakFromSignal();
}
void PosixMachine::hookWake() {
  if (active_ && active_->devices_) active_->devices_->wakeup.notify();
}
void PosixMachine::hookRelease() {
  if (active_) active_->frontEnd_->releaseForStop();
}
void PosixMachine::hookResume() {
  if (active_) active_->frontEnd_->resumeAfterContinue();
}
void PosixMachine::hookEmergency() {
  if (active_) active_->frontEnd_->emergencyRestore();
  StandardStreamsCapture::emergencyFlush();
}
bool PosixMachine::hookInBackground() { return active_ && active_->frontEnd_->inBackground(); }

}  // namespace torva
