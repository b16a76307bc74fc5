#include "platform/audio/SdlSpeaker.h"

#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/audio/SpeakerChoice.h"
#include "platform/posix/Signals.h"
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

PitTime monotonicPit() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return SystemClock::pitFromTimespec(now);
}

// The sound servers' client libraries log to stderr, the terminal, each
// with a setting of its own that it reads when SDL starts it; a setting the
// user made is left alone. Set here, before the device thread exists.
void keepLibraryLogsOffTheTerminal() {
  // PipeWire: nothing (it complains when it has no client.conf).
  setenv("PIPEWIRE_DEBUG", "0", 0);
  // PulseAudio: to the system log (it complains when memory is short).
  if (std::getenv("PULSE_LOG_JOURNAL") == nullptr) setenv("PULSE_LOG_SYSLOG", "1", 0);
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

  // The device thread's work, which it then reports: loads SDL (the first
  // time), opens the device and starts it (kOpened or kFailed); or closes
  // the device (kClosed).
  int open();
  int close();
  void report(int done);
  bool startAudioDriver();
  static void audioCallback(void* self, std::uint8_t* stream, int length);
  void fillAudio(float* out, std::size_t frames);

  const Faults faults;
  // The one driver tried: after one has failed, another is not (libpipewire
  // crashes in a process where PulseAudio's has failed short of memory).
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

  // The device thread's while it runs; the program's thread's once it has
  // joined it.
  std::shared_ptr<SdlLibrary> sdl;
  bool sharedSdl = false;  // another part of the program owns SDL and quits it
  bool quieted = false;
  std::uint32_t device = 0;

  // Set up by the device thread before the device runs, then the audio
  // callback's.
  std::unique_ptr<SquareWaveSynth> synth;
  std::int64_t latency = 0;  // samples between a moment and its rendering
  std::int64_t origin = 0;   // the current run's step 0, in samples
  std::int64_t lastAt = 0;   // the latest change scheduled

  // The program's thread to the audio callback.
  WordRing<512> events;
  std::atomic<std::int64_t> samplesCut{0};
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
  if (!startDeviceThread(&Core::open)) output_ = Output::failed;
}

bool SdlSpeaker::startDeviceThread(int (Core::*job)()) {
  core_->result.store(kWorking);
  try {
    if (core_->faults.deviceThread) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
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
  switch (core_->result.load()) {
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

std::int64_t SdlSpeaker::samplesCutAtLastStart() const { return core_->samplesCut.load(std::memory_order_relaxed); }

pid_t SdlSpeaker::audioCallbackThread() const { return core_->callbackThread.load(std::memory_order_relaxed); }

void SdlSpeaker::startRun() {
  if (shutDown_) return;
  // The first run waits for the first open, so that its first note is
  // whole; later ones never wait for the device and join it when it opens
  // (a close still at work, a matter of milliseconds, is let finish).
  reapDeviceThread(!firstRunDone_ || output_ == Output::closing ? kDeviceWaitMilliseconds : 0);
  firstRunDone_ = true;
  if (output_ == Output::closed && !startDeviceThread(&Core::open)) output_ = Output::failed;
  runStart_ = monotonicPit();
  silentFrom_ = kForever;
  push(kStartEvent, static_cast<std::uint64_t>((monotonicNanoseconds() - core_->epochNanoseconds) / 1000));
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
  return silentFrom_ + kIdleClose;
}

void SdlSpeaker::closeWhenIdle() {
  if (monotonicPit() < closeDeadline()) return;
  // SDL lets two buffers drain before its thread ends, so the close goes to
  // the device thread too; without one it is done here.
  if (startDeviceThread(&Core::close)) return;
  core_->close();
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
  if (output_ == Output::open) core_->close();
  output_ = Output::failed;
  // The hints set while choosing a driver are SDL's own allocations, given
  // back only by SDL_Quit (by the owner of a shared SDL).
  if (core_->sdl && !core_->sharedSdl) core_->sdl->Quit();
}

// --- the device thread -----------------------------------------------------------

int SdlSpeaker::Core::open() {
  // SDL's own threads start from here and keep this mask: signals belong to
  // the program's thread, whose waits they must wake.
  blockSignalsInThisThread();
  bool opened = false;
  try {
    if (!sdl) sdl = SdlLibrary::load(faults.library);
    if (sdl && !quieted) {
      quietAudioLibraries(*sdl);
      quieted = true;
    }
    if (sdl) {
      if (faults.allocation) throw std::bad_alloc();
      synth = std::make_unique<SquareWaveSynth>(kSampleRate);
      lastAt = std::numeric_limits<std::int64_t>::min();
      callbackThread.store(0);
      opened = startAudioDriver();
    }
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) synth.reset();
  return opened ? kOpened : kFailed;
}

int SdlSpeaker::Core::close() {
  // Returns once SDL's thread has ended: from here on the callback cannot
  // run, and this thread may take what it left in the ring.
  sdl->CloseAudioDevice(device);
  sdl->QuitSubSystem(SDL_INIT_AUDIO);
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

bool SdlSpeaker::Core::startAudioDriver() {
  sdl->SetHint(SDL_HINT_AUDIODRIVER, driver.c_str());
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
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
    sdl->QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  device = opened;
  latency = have.samples + kLatencyMargin;
  sdl->PauseAudioDevice(opened, 0);
  return true;
}

// --- the audio callback -----------------------------------------------------------

void SdlSpeaker::Core::audioCallback(void* self, std::uint8_t* stream, int length) {
  static_cast<Core*>(self)->fillAudio(reinterpret_cast<float*>(stream),
                                      static_cast<std::size_t>(length) / sizeof(float));
}

void SdlSpeaker::Core::fillAudio(float* out, std::size_t frames) {
  if (callbackThread.load(std::memory_order_relaxed) == 0) callbackThread.store(::gettid(), std::memory_order_relaxed);
  std::uint64_t event = 0;
  while (events.pop(event)) {
    const std::uint64_t kind = event >> 62;
    const auto frequency = static_cast<std::uint16_t>(event >> 46);
    const auto value = static_cast<std::int64_t>(event & kValueMask);
    switch (kind) {
      case kStartEvent: {
        // What is rendered now is heard about one latency from now, so the
        // run's step 0 falls one latency ahead, less the time since it
        // started (all of the time the device took to open, when it joins
        // a run late); and never before what is already scheduled.
        const std::int64_t sinceStart = monotonicNanoseconds() - epochNanoseconds - value * 1000;
        const std::int64_t firstStep = sampleOfStep(1, kSampleRate);
        origin = synth->position() + latency - sinceStart * kSampleRate / 1'000'000'000;
        if (origin + firstStep < lastAt) origin = lastAt - firstStep;
        samplesCut.store(std::max<std::int64_t>(0, synth->position() - (origin + firstStep)),
                         std::memory_order_relaxed);
        break;
      }
      case kChangeEvent:
        lastAt = origin + sampleOfStep(value, kSampleRate);
        synth->schedule(lastAt, frequency);
        break;
      case kStopEvent:
        synth->silenceNow();
        lastAt = synth->position();
        break;
      default:
        break;
    }
  }
  synth->render(out, frames);
}

}  // namespace torva
