#include "platform/audio/SdlSpeaker.h"

#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "platform/audio/AudioLibraryGuards.h"
#include "platform/audio/SpeakerChoice.h"
#include "platform/pc/SquareWaveSynth.h"
#include "platform/posix/SystemClock.h"

namespace torva {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kBufferFrames = 1024;
// Beyond one buffer, room for a callback that comes late: a run's first
// step is still ahead of what is being rendered when its start arrives.
constexpr int kLatencyMargin = kSampleRate * 5 / 1000;

// What the device thread reports.
constexpr int kWorking = 0;
constexpr int kOpened = 1;
constexpr int kFailed = 2;
constexpr int kClosed = 3;

// Events from the program's thread to the callback: the kind in the top two
// bits, a frequency in the next 16, a value in the low 46.
constexpr std::uint64_t kStartEvent = 1;   // value: microseconds since the epoch
constexpr std::uint64_t kChangeEvent = 2;  // value: the step of the run
constexpr std::uint64_t kStopEvent = 3;
constexpr std::uint64_t kValueMask = (1ULL << 46) - 1;

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A moment of the monotonic clock in PIT periods, in nanoseconds.
std::int64_t nanosecondsOfPit(PitTime t) {
  return t / kPitClockHz * 1'000'000'000 + t % kPitClockHz * 1'000'000'000 / kPitClockHz;
}

PitTime monotonicPit() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return SystemClock::pitFromTimespec(now);
}

// ALSA writes its configuration errors ("cannot find card") to stderr
// through a handler that a program may replace. SDL loads libasound at run
// time; loading it here as well gives the same library, whose handler stays
// replaced as long as it is loaded, and this handle keeps it loaded.
extern "C" void silentAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

void quietAudioLibraries(const SdlLibrary& sdl) {
  sdl.LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  static void* const alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return;
  using SetHandler = int (*)(Handler);
  if (auto* set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(silentAlsaHandler);
}

}  // namespace

struct SdlSpeaker::Core {
  Core(const Faults& f, std::string d)
      : faults(f), driver(d.empty() ? chooseSoundWay().sdlDriver : std::move(d)),
        epochNanoseconds(monotonicNanoseconds()) {}

  // The device thread's work, which it then reports: opens the device and
  // starts it (kOpened or kFailed); or closes it (kClosed). With an SDL of
  // its own, it also loads SDL and starts and ends its audio.
  int open();
  int close();
  // Loads SDL (the first time) and makes the synthesizer; false without SDL.
  bool setUp();
  // SDL's audio through the driver chosen; false when it cannot start.
  bool startAudio();
  void report(int done);
  static void audioCallback(void* self, std::uint8_t* stream, int length);
  void fillAudio(float* out, std::size_t frames);
  void placeRun(std::int64_t startMicroseconds);

  const Faults faults;
  const std::string driver;
  const std::int64_t epochNanoseconds;
  // What the device thread reports, and the means to wait for it for a
  // while (on the way to the device only, never on the sound path).
  std::atomic<int> result{kWorking};
  std::mutex reportLock;
  std::condition_variable reported;

  bool waitForReport(int milliseconds) {
    std::unique_lock<std::mutex> lock(reportLock);
    return reported.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return result.load() != kWorking; });
  }

  // The program's thread's, and the device thread's while it runs.
  std::shared_ptr<SdlLibrary> sdl;
  bool sharedSdl = false;  // another part of the program owns SDL and quits it
  bool quieted = false;
  std::uint32_t device = 0;

  // Set up before the device runs, then the audio callback's.
  std::unique_ptr<SquareWaveSynth> synth;
  std::int64_t latency = 0;  // samples between a moment and its rendering
  std::int64_t origin = 0;   // the current run's step 0, in samples
  std::int64_t lastAt = 0;   // the latest change scheduled
  bool dropping = false;     // the current run came too late to be heard

  // The program's thread to the audio callback.
  WordRing<512> events;
  std::atomic<std::int64_t> samplesLate{0};
  std::atomic<pid_t> callbackThread{0};
};

SdlSpeaker::SdlSpeaker(const Faults& faults, std::string driver)
    : core_(std::make_shared<Core>(faults, std::move(driver))) {}

SdlSpeaker::SdlSpeaker(std::shared_ptr<SdlLibrary> shared, std::string driver)
    : core_(std::make_shared<Core>(Faults{}, std::move(driver))) {
  core_->sdl = std::move(shared);
  core_->sharedSdl = core_->sdl != nullptr;
}

SdlSpeaker::~SdlSpeaker() { shutdown(); }

// --- the program's side -------------------------------------------------------

void SdlSpeaker::openOutput() {
  if (shutDown_ || output_ != Output::off) return;
  keepLibraryLogsOffTheTerminal();
  if (!beginOpen()) output_ = Output::failed;
}

bool SdlSpeaker::beginOpen() {
  Core& c = *core_;
  if (!c.sharedSdl) return startDeviceThread(&Core::open);
  // The window's SDL: what SDL shares (its hints, its audio subsystem) is
  // changed on this thread, which pumps the window's video; only the
  // device's own opening goes to the device thread.
  try {
    if (!c.setUp()) return false;
    const LibrarySignalsBlocked blocked;
    if (!c.startAudio()) return false;
    if (startDeviceThread(&Core::open)) return true;
    c.sdl->QuitSubSystem(SDL_INIT_AUDIO);
  } catch (const std::exception&) {
  }
  c.synth.reset();
  return false;
}

bool SdlSpeaker::startDeviceThread(int (Core::*job)()) {
  core_->result.store(kWorking);
  try {
    if (core_->faults.deviceThread) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    const LibrarySignalsBlocked blocked;
    deviceThread_ = std::thread([core = core_, job] {
      prctl(PR_SET_NAME, job == &Core::open ? "torva-open" : "torva-close", 0, 0, 0);
      const int done = ((*core).*job)();
      // SDL keeps this thread's error text in storage of its own, which
      // only it can give back, and this thread is not one of SDL's.
      if (core->sdl) core->sdl->TLSCleanup();
      core->report(done);
    });
  } catch (const std::exception&) {
    return false;
  }
  output_ = job == &Core::open ? Output::opening : Output::closing;
  return true;
}

void SdlSpeaker::reapDeviceThread(int waitMs) {
  if (!deviceThread_.joinable()) return;
  if (core_->result.load(std::memory_order_acquire) == kWorking) {
    if (waitMs == 0 || !core_->waitForReport(waitMs)) return;
  }
  // It has reported; all that is left of it is returning.
  deviceThread_.join();
  const int result = core_->result.load();
  // The window's SDL ends its audio on this thread.
  if (result != kOpened && core_->sharedSdl) core_->sdl->QuitSubSystem(SDL_INIT_AUDIO);
  switch (result) {
    case kOpened: output_ = Output::open; break;
    case kClosed: output_ = Output::closed; break;
    default: output_ = Output::failed; break;
  }
}

SdlSpeaker::Output SdlSpeaker::output() {
  reapDeviceThread(0);
  return output_;
}

SdlSpeaker::Output SdlSpeaker::waitForOutput() {
  reapDeviceThread(kDeviceWaitMilliseconds);
  return output_;
}

std::int64_t SdlSpeaker::samplesLateAtLastStart() const { return core_->samplesLate.load(std::memory_order_relaxed); }

pid_t SdlSpeaker::audioCallbackThread() const { return core_->callbackThread.load(std::memory_order_relaxed); }

void SdlSpeaker::startRun(PitTime start) {
  if (shutDown_) return;
  // A sound never waits for the device to open: the callback places the
  // run when the device plays. A close still at work, a matter of
  // milliseconds, is let finish.
  reapDeviceThread(output_ == Output::closing ? kDeviceWaitMilliseconds : 0);
  if (output_ == Output::closed && !beginOpen()) output_ = Output::failed;
  runStart_ = start;
  silentFrom_ = kForever;
  const std::int64_t sinceEpoch = nanosecondsOfPit(start) - core_->epochNanoseconds;
  push(kStartEvent, static_cast<std::uint64_t>(std::max<std::int64_t>(0, sinceEpoch / 1000)));
}

void SdlSpeaker::change(std::int64_t step, std::uint16_t frequency) {
  silentFrom_ = frequency == 0 ? runStart_ + step * kStepPeriod : kForever;
  push(kChangeEvent, static_cast<std::uint64_t>(step), frequency);
}

void SdlSpeaker::stop() {
  silentFrom_ = monotonicPit();
  push(kStopEvent, 0);
}

void SdlSpeaker::push(std::uint64_t kind, std::uint64_t value, std::uint16_t frequency) {
  if (output_ != Output::opening && output_ != Output::open) return;
  // When the callback has stalled and the ring is full, the event is
  // dropped rather than making the game wait.
  core_->events.push(kind << 62 | std::uint64_t{frequency} << 46 | (value & kValueMask));
}

PitTime SdlSpeaker::closeDeadline() {
  reapDeviceThread(0);
  // An open still at work is left to finish; the device closes after the
  // next silence once it is open.
  if (output_ != Output::open || silentFrom_ == kForever) return kForever;
  // A run placed late is heard late: the silence counts from its end.
  const PitTime late =
      static_cast<PitTime>(core_->samplesLate.load(std::memory_order_relaxed)) * kPitClockHz / kSampleRate;
  return silentFrom_ + late + kIdleClose;
}

void SdlSpeaker::closeWhenIdle() {
  if (monotonicPit() < closeDeadline()) return;
  // SDL lets two buffers drain before its thread ends, so the close goes to
  // the device thread too; without one it is done here.
  if (startDeviceThread(&Core::close)) return;
  core_->close();
  if (core_->sharedSdl) core_->sdl->QuitSubSystem(SDL_INIT_AUDIO);
  output_ = Output::closed;
}

void SdlSpeaker::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  reapDeviceThread(kDeviceWaitMilliseconds);
  if (deviceThread_.joinable()) {
    // Hung in a sound library: left behind with what it works on, and SDL
    // is not touched under it.
    deviceThread_.detach();
    output_ = Output::failed;
    return;
  }
  if (output_ == Output::open) {
    core_->close();
    if (core_->sharedSdl) core_->sdl->QuitSubSystem(SDL_INIT_AUDIO);
  }
  output_ = Output::failed;
  // The hints set while choosing a driver are SDL's own allocations, given
  // back only by SDL_Quit (by the owner of a shared SDL).
  if (core_->sdl && !core_->sharedSdl) core_->sdl->Quit();
}

// --- the device thread -----------------------------------------------------------

bool SdlSpeaker::Core::setUp() {
  if (!sdl) sdl = SdlLibrary::load(faults.library);
  if (!sdl) return false;
  if (!quieted) {
    quietAudioLibraries(*sdl);
    quieted = true;
  }
  if (faults.allocation) throw std::bad_alloc();
  synth = std::make_unique<SquareWaveSynth>(kSampleRate);
  lastAt = std::numeric_limits<std::int64_t>::min();
  callbackThread.store(0);
  return true;
}

bool SdlSpeaker::Core::startAudio() {
  // No driver: the machine's way is silence.
  if (driver.empty()) {
    synth.reset();
    return false;
  }
  // The driver's threads start from here and keep the signals blocked.
  sdl->SetHint(SDL_HINT_AUDIODRIVER, driver.c_str());
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) == 0) return true;
  synth.reset();
  return false;
}

int SdlSpeaker::Core::open() {
  // This thread, and SDL's threads that start from it, keep the signals
  // blocked (see startDeviceThread).
  if (!sharedSdl) {
    try {
      if (!setUp() || !startAudio()) return kFailed;
    } catch (const std::exception&) {
      synth.reset();
      return kFailed;
    }
  }
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kBufferFrames;
  want.callback = &Core::audioCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID opened = faults.openDevice ? 0 : sdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (opened == 0) {
    if (!sharedSdl) sdl->QuitSubSystem(SDL_INIT_AUDIO);
    synth.reset();
    return kFailed;
  }
  device = opened;
  latency = have.samples + kLatencyMargin;
  sdl->PauseAudioDevice(opened, 0);
  return kOpened;
}

int SdlSpeaker::Core::close() {
  // Returns once SDL's thread has ended: from here on the callback cannot
  // run, and this thread may take what it left in the ring.
  sdl->CloseAudioDevice(device);
  if (!sharedSdl) sdl->QuitSubSystem(SDL_INIT_AUDIO);
  device = 0;
  std::uint64_t ignored = 0;
  while (events.pop(ignored)) {
  }
  synth.reset();
  return kClosed;
}

void SdlSpeaker::Core::report(int done) {
  {
    const std::lock_guard<std::mutex> lock(reportLock);
    result.store(done, std::memory_order_release);
  }
  reported.notify_all();
}

// --- the audio callback -----------------------------------------------------------

void SdlSpeaker::Core::audioCallback(void* self, std::uint8_t* stream, int length) {
  static_cast<Core*>(self)->fillAudio(reinterpret_cast<float*>(stream),
                                      static_cast<std::size_t>(length) / sizeof(float));
}

void SdlSpeaker::Core::placeRun(std::int64_t startMicroseconds) {
  const std::int64_t sinceStart = monotonicNanoseconds() - epochNanoseconds - startMicroseconds * 1000;
  dropping = sinceStart > nanosecondsOfPit(kTooLate);
  if (dropping) return;
  // What is rendered now is heard about one latency from now, so the run's
  // step 0 falls one latency ahead, less the time since it started...
  const std::int64_t firstStep = sampleOfStep(1, kSampleRate);
  const std::int64_t onTime = synth->position() + latency - sinceStart * kSampleRate / 1'000'000'000;
  // ...but never so early that its first step would already be rendered
  // (a device that took the run late: its first open, a late callback),
  // nor before what is scheduled: the whole run moves later instead.
  const std::int64_t earliest = std::max(synth->position(), lastAt) - firstStep;
  origin = std::max(onTime, earliest);
  samplesLate.store(origin - onTime, std::memory_order_relaxed);
}

void SdlSpeaker::Core::fillAudio(float* out, std::size_t frames) {
  if (callbackThread.load(std::memory_order_relaxed) == 0) callbackThread.store(::gettid(), std::memory_order_relaxed);
  std::uint64_t event = 0;
  while (events.pop(event)) {
    const std::uint64_t kind = event >> 62;
    const auto frequency = static_cast<std::uint16_t>(event >> 46);
    const auto value = static_cast<std::int64_t>(event & kValueMask);
    switch (kind) {
      case kStartEvent:
        placeRun(value);
        break;
      case kChangeEvent:
        if (dropping) break;
        lastAt = origin + sampleOfStep(value, kSampleRate);
        synth->schedule(lastAt, frequency);
        break;
      case kStopEvent:
        synth->silenceNow();
        lastAt = synth->position();
        dropping = false;
        break;
      default:
        break;
    }
  }
  synth->render(out, frames);
}

}  // namespace torva
