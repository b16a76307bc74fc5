#include "platform/real/SdlSpeaker.h"

#include "platform/real/Signals.h"

#include <SDL.h>
#include <dlfcn.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/real/SquareWaveSynth.h"

namespace torva {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kBufferFrames = 512;  // about 10.7 ms
// Beyond one buffer, room for the step thread waking late.
constexpr int kLatencyMargin = kSampleRate * 5 / 1000;

constexpr std::uint64_t kToneEvent = 1;
constexpr std::uint64_t kStartEvent = 2;
constexpr std::uint64_t kStopEvent = 3;

thread_local bool onStepThread = false;

std::int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleepUntil(std::int64_t nanoseconds) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  at.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// ALSA writes its configuration errors ("cannot find card") to stderr
// through a handler that a program may replace. SDL loads libasound at run
// time; loading it here as well gives the same library, whose handler stays
// replaced as long as it is loaded, and this handle keeps it loaded. No link
// to libasound is needed, and nothing else writing to stderr is affected,
// unlike redirecting the descriptor, which would swallow other threads'
// output while the device opens.
extern "C" void silentAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

void quietAudioLibraries() {
  SDL_LogSetOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  static void* const alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (alsa == nullptr) return;
  using SetHandler = int (*)(Handler);
  if (auto* set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(silentAlsaHandler);
}

std::uint32_t commandOf(std::uint32_t control) { return control & 3; }
std::uint32_t sequenceOf(std::uint32_t control) { return control >> 2; }

}  // namespace

SdlSpeaker::SdlSpeaker() = default;

SdlSpeaker::~SdlSpeaker() { shutdown(); }

std::int64_t SdlSpeaker::stepNanoseconds(std::int64_t k) {
  // 2048 periods of 1193180 Hz = 512e9 / 298295 ns; split so nothing
  // overflows however long a run lasts.
  constexpr std::int64_t kNumerator = 512'000'000'000;
  constexpr std::int64_t kDenominator = 298295;
  return k / kDenominator * kNumerator + k % kDenominator * kNumerator / kDenominator;
}

// --- the step clock ----------------------------------------------------------

std::uint32_t SdlSpeaker::post(Command command) {
  sequence_ = (sequence_ + 1) & 0x3FFFFFFF;
  control_.store(sequence_ << 2 | command);
  control_.notify_one();
  return sequence_;
}

void SdlSpeaker::startSteps(StepHandler& handler) {
  if (shutDown_) return;
  if (!stepThread_.joinable()) stepThread_ = std::thread(&SdlSpeaker::stepLoop, this);
  handler_.store(&handler);
  startNanoseconds_.store(monotonicNanoseconds());
  post(kStart);
}

void SdlSpeaker::stopSteps() {
  if (!stepThread_.joinable()) return;
  const std::uint32_t sequence = post(kStop);
  for (std::uint32_t seen = acknowledged_.load(); seen != sequence; seen = acknowledged_.load()) {
    acknowledged_.wait(seen);
  }
}

void SdlSpeaker::stepLoop() {
  // Signals belong to the main thread, whose waits they must wake.
  blockSignalsInThisThread();
  onStepThread = true;
  // Wake at the boundary, not up to 50 us after it.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t control = control_.load();
    while (control == seen) {
      control_.wait(control);
      control = control_.load();
    }
    seen = control;
    switch (commandOf(control)) {
      case kStart:
        runSteps(seen);
        break;
      case kStop:
        pushEvent(kStopEvent, 0, 0);
        acknowledged_.store(sequenceOf(control));
        acknowledged_.notify_all();
        break;
      case kQuit:
        pushEvent(kStopEvent, 0, 0);
        acknowledged_.store(sequenceOf(control));
        acknowledged_.notify_all();
        return;
      default:
        break;
    }
  }
}

void SdlSpeaker::runSteps(std::uint32_t& seen) {
  for (;;) {
    // A run: steps on the ideal timeline from the start call on, so that
    // a late wake-up never shifts the steps after it.
    const std::int64_t start = startNanoseconds_.load();
    StepHandler* const handler = handler_.load();
    runStep_ = 0;
    runFrequency_ = 0;
    announced_ = false;
    if (audioLive_.load(std::memory_order_acquire)) announce(0, 0);
    bool restart = false;
    for (std::int64_t k = 1;; ++k) {
      sleepUntil(start + stepNanoseconds(k));
      const std::uint32_t control = control_.load();
      if (control != seen) {
        // A start while running changes nothing; a stop or quit ends the
        // run before the handler runs again.
        if (commandOf(control) != kStart) return;
        seen = control;
      }
      if (!announced_ && audioLive_.load(std::memory_order_acquire)) announce(k, runFrequency_);
      runStep_ = k;
      stepsRun_.fetch_add(1, std::memory_order_relaxed);
      if (!handler->step()) {
        // The player stopped. A start that came while it was stopping
        // begins a new run now.
        const std::uint32_t after = control_.load();
        if (after != seen && commandOf(after) == kStart) {
          seen = after;
          restart = true;
        }
        break;
      }
    }
    if (!restart) return;
  }
}

void SdlSpeaker::sound(std::uint16_t frequency) {
  if (!onStepThread) return;
  runFrequency_ = frequency;
  if (announced_) pushEvent(kToneEvent, runStep_, frequency);
}

void SdlSpeaker::announce(std::int64_t step, std::uint16_t frequency) {
  announced_ = true;
  pushEvent(kStartEvent, step, frequency);
}

void SdlSpeaker::pushEvent(std::uint64_t kind, std::int64_t step, std::uint16_t frequency) {
  if (!audioLive_.load(std::memory_order_acquire)) return;
  // When the callback has stalled and the ring is full, the event is
  // dropped rather than making the step clock wait.
  events_.push(kind << 62 | std::uint64_t{frequency} << 46 | (static_cast<std::uint64_t>(step) & ((1ULL << 46) - 1)));
}

// --- the audio device --------------------------------------------------------

void SdlSpeaker::openOutput() {
  if (shutDown_ || opener_.joinable()) return;
  opener_ = std::thread(&SdlSpeaker::openAudio, this);
}

bool SdlSpeaker::waitForOutput() {
  if (opener_.joinable()) opener_.join();
  return audioLive_.load();
}

void SdlSpeaker::openAudio() {
  // SDL's own threads start from here and keep this mask.
  blockSignalsInThisThread();
  quietAudioLibraries();
  synth_ = std::make_unique<SquareWaveSynth>(kSampleRate);
  if (std::getenv("SDL_AUDIODRIVER") != nullptr) {
    tryAudioDriver(nullptr);  // the user's choice
  } else {
    // The sound servers first, then the kernel's devices; not the drivers
    // that write files or talk on the terminal when nothing answers.
    for (const char* driver : {"pulseaudio", "pipewire", "alsa"}) {
      if (tryAudioDriver(driver)) break;
    }
  }
  // SDL keeps this thread's error text in storage of its own, which only it
  // can give back, and this thread is not one of SDL's.
  SDL_TLSCleanup();
}

bool SdlSpeaker::tryAudioDriver(const char* driver) {
  if (driver != nullptr) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kBufferFrames;
  want.callback = &SdlSpeaker::audioCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  subsystemUp_ = true;
  device_ = device;
  rate_ = kSampleRate;
  latency_ = have.samples + kLatencyMargin;
  SDL_PauseAudioDevice(device, 0);
  audioLive_.store(true, std::memory_order_release);
  return true;
}

void SdlSpeaker::audioCallback(void* self, std::uint8_t* stream, int length) {
  static_cast<SdlSpeaker*>(self)->fillAudio(reinterpret_cast<float*>(stream),
                                            static_cast<std::size_t>(length) / sizeof(float));
}

void SdlSpeaker::fillAudio(float* out, std::size_t frames) {
  SquareWaveSynth& synth = *synth_;
  std::uint64_t event = 0;
  while (events_.pop(event)) {
    const std::uint64_t kind = event >> 62;
    const auto frequency = static_cast<std::uint16_t>(event >> 46);
    const auto step = static_cast<std::int64_t>(event & ((1ULL << 46) - 1));
    switch (kind) {
      case kStartEvent: {
        // The run's step `step` is placed one latency ahead of what is
        // being rendered now, and never before what is already scheduled.
        const std::int64_t at = std::max(synth.position() + latency_, synth.lastScheduled());
        origin_ = at - sampleOfStep(step, rate_);
        synth.schedule(at, frequency);
        break;
      }
      case kToneEvent:
        synth.schedule(origin_ + sampleOfStep(step, rate_), frequency);
        break;
      case kStopEvent:
        synth.silenceNow();
        break;
      default:
        break;
    }
  }
  synth.render(out, frames);
}

void SdlSpeaker::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (stepThread_.joinable()) {
    stopSteps();
    post(kQuit);
    stepThread_.join();
  }
  if (opener_.joinable()) opener_.join();
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  audioLive_.store(false);
  if (subsystemUp_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystemUp_ = false;
  }
  // The hints set while choosing a driver are SDL's own allocations, given
  // back only by SDL_Quit, which is safe also when nothing was set up.
  SDL_Quit();
}

}  // namespace torva
