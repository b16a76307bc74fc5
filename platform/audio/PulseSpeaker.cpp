#include "platform/audio/PulseSpeaker.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/audio/AudioLibraryGuards.h"
#include "platform/pc/SquareWaveSynth.h"
#include "platform/posix/SystemClock.h"

namespace torva {
namespace {

constexpr int kRate = PulseSpeaker::kSampleRate;
constexpr std::int64_t kBytesPerSample = sizeof(float);
constexpr std::int64_t samplesOfMilliseconds(int ms) { return std::int64_t{kRate} * ms / 1000; }
constexpr std::int64_t kBufferSamples = samplesOfMilliseconds(PulseSpeaker::kBufferMilliseconds);
constexpr std::int64_t kRequestSamples = samplesOfMilliseconds(PulseSpeaker::kRequestMilliseconds);
constexpr std::int64_t kMarginSamples = samplesOfMilliseconds(PulseSpeaker::kMarginMilliseconds);
// A timing answer slower than this is asked again, up to kTimingAsks times
// in all.
constexpr PitTime kSlowAnswer = 20 * kPitClockHz / 1000;
constexpr int kTimingAsks = 4;
// After a run's last change to silence, the edge rings for this many
// samples of output; from there on the wave is still.
constexpr std::int64_t kTailSamples = 2 * SquareWaveSynth::kEdgeHalfWidth + 2;

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// libpulse's main loop lock is taken inside libpulse, which the thread
// sanitizer does not watch: each section that holds it says so to the
// sanitizer (and to nothing else).
void sectionBegins([[maybe_unused]] void* shared) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(shared);
#endif
}
void sectionEnds([[maybe_unused]] void* shared) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(shared);
#endif
}

PitTime monotonicPit() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return SystemClock::pitFromTimespec(now);
}

std::int64_t samplesOfPit(PitTime t) { return t * kRate / kPitClockHz; }
PitTime pitOfSamples(std::int64_t samples) { return samples * kPitClockHz / kRate; }

}  // namespace

struct PulseSpeaker::Core {
  explicit Core(const Faults& f) : faults(f) {}

  // Where the current run stands.
  enum class Run {
    none,     // nothing to play
    waiting,  // for the stream to be ready
    timing,   // for the server's latest timing, to place the run by it
    placed,   // written as far as its changes are known
    written,  // written to its end; an entry that joins it opens it again
  };

  // What the server calls back, on libpulse's thread (with the lock held).
  static void onConnect(pa_mainloop_api*, void* self) { Held(self)->connect(); }
  static void onContextState(pa_context*, void* self) { Held(self)->contextChanged(); }
  static void onServerInfo(pa_context*, const pa_server_info* info, void* self);
  static void onStreamState(pa_stream*, void* self) { Held(self)->streamChanged(); }
  static void onWritable(pa_stream*, std::size_t, void* self) { Held(self)->pump(); }
  static void onTiming(pa_stream*, int success, void* self) { Held(self)->timed(success != 0); }
  static void onCorkDue(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    Held(self)->corkWhenIdle();
  }

  // The core within a callback, which libpulse runs with its lock held.
  class Held {
   public:
    explicit Held(void* self) : core_(static_cast<Core*>(self)) { sectionBegins(core_); }
    ~Held() { sectionEnds(core_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Core* operator->() const { return core_; }

   private:
    Core* core_;
  };

  // The lock, taken by the program's thread.
  class Lock {
   public:
    explicit Lock(Core& core) : core_(core) {
      core_.pa->threaded_mainloop_lock(core_.loop);
      sectionBegins(&core_);
    }
    ~Lock() {
      sectionEnds(&core_);
      core_.pa->threaded_mainloop_unlock(core_.loop);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Core& core_;
  };

  void connect();
  void contextChanged();
  void streamChanged();
  void fail();
  void setOutput(Output state);

  // With the lock held, on either thread.
  void requestPlacement();
  void askTiming();
  void timed(bool success);
  void place(bool timingKnown);
  void pump();
  void write(const float* samples, std::int64_t count, std::int64_t offset, pa_seek_mode_t seek);
  // The first write of a placed run, where firstSeek says.
  void writeFirst(const float* samples, std::int64_t count);
  void armCork(PitTime at);
  void corkWhenIdle();
  void restartSynth();
  bool streamReady() const {
    return stream != nullptr && pa->stream_get_state(stream) == PA_STREAM_READY;
  }

  const Faults faults;
  std::unique_ptr<PulseLibrary> pa;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* corkTimer = nullptr;

  std::atomic<Output> output{Output::off};
  std::mutex reportLock;
  std::condition_variable reported;

  // Under the main loop's lock.
  // Whether the server takes back what it has read from the stream when
  // something is written before its read pointer (PulseAudio rewinds its
  // sink; PipeWire's server plays what it has read).
  bool rewinds = true;
  bool corked = true;
  SquareWaveSynth synth{kRate};
  // The end of the last run rendered beyond its final change from a copy
  // of the synth, which an entry that joins the run replaces.
  std::optional<SquareWaveSynth> tail;
  std::int64_t tailWritten = 0;
  Run run = Run::none;
  PitTime runStart = 0;
  // When the server was last asked for its timing, and how often for this
  // run.
  PitTime timingAsked = 0;
  int timingAsks = 0;
  std::int64_t origin = 0;      // the run's step 0 on the synth's timeline
  std::int64_t knownUntil = 0;  // the run's last change known
  bool endsThere = true;        // ... and it is the silence that ends the run
  // The first write of a placed run, and how it finds its place.
  bool firstWrite = false;
  pa_seek_mode_t firstSeek = PA_SEEK_RELATIVE;
  // When the synth's output sample `heardSample` is heard (the start of the
  // run placed last), and when everything written is.
  std::int64_t heardSample = 0;
  PitTime heardAt = 0;
  PitTime heardUntil = 0;
  std::vector<float> buffer;

  std::atomic<std::int64_t> late{0};
  std::atomic<std::int64_t> writes{0};
  std::atomic<bool> corkedNow{true};
};

// --- connecting, on libpulse's thread --------------------------------------------

void PulseSpeaker::Core::setOutput(Output state) {
  {
    const std::lock_guard<std::mutex> lock(reportLock);
    output.store(state);
  }
  reported.notify_all();
}

void PulseSpeaker::Core::fail() {
  run = Run::none;
  setOutput(Output::failed);
}

void PulseSpeaker::Core::connect() {
  // Made here, so that what libpulse sets up for it (its shared memory,
  // which a file-size limit refuses with SIGXFSZ) happens on this thread.
  context = pa->context_new(pa->threaded_mainloop_get_api(loop), "torva");
  if (context == nullptr) return fail();
  pa->context_set_state_callback(context, &Core::onContextState, this);
  // The server named by PULSE_SERVER, or the user's; never one started for
  // the game.
  if (pa->context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail();
}

void PulseSpeaker::Core::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
  const Held core(self);
  if (info != nullptr && info->server_name != nullptr) {
    core->rewinds = std::strstr(info->server_name, "PipeWire") == nullptr;
  }
}

void PulseSpeaker::Core::contextChanged() {
  switch (pa->context_get_state(context)) {
    case PA_CONTEXT_READY: {
      // The server answers in order: what it is arrives before the stream
      // is ready.
      if (pa_operation* info = pa->context_get_server_info(context, &Core::onServerInfo, this)) {
        pa->operation_unref(info);
      }
      const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
      stream = pa->stream_new(context, "speaker", &spec, nullptr);
      if (stream == nullptr) return fail();
      pa->stream_set_state_callback(stream, &Core::onStreamState, this);
      pa->stream_set_write_callback(stream, &Core::onWritable, this);
      // A large buffer refilled in large requests; no prebuffering, so the
      // stream runs on through a silence (the server's read pointer keeps
      // going) and what is written at a place plays there.
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(kBufferSamples * kBytesPerSample);
      attr.prebuf = 0;
      attr.minreq = static_cast<std::uint32_t>(kRequestSamples * kBytesPerSample);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      // Its timing is asked for when a run is placed, and interpolated from
      // there, never polled.
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                        PA_STREAM_NOT_MONOTONIC);
      if (pa->stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) fail();
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      fail();
      break;
    default:
      break;
  }
}

void PulseSpeaker::Core::streamChanged() {
  switch (pa->stream_get_state(stream)) {
    case PA_STREAM_READY:
      setOutput(Output::ready);
      if (run == Run::waiting) requestPlacement();
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      fail();
      break;
    default:
      break;
  }
}

// --- placing and writing, under the lock ---------------------------------------------

void PulseSpeaker::Core::restartSynth() {
  synth = SquareWaveSynth(kRate);
  tail.reset();
  tailWritten = 0;
}

void PulseSpeaker::Core::requestPlacement() {
  if (corked) {
    if (pa_operation* op = pa->stream_cork(stream, 0, nullptr, nullptr)) pa->operation_unref(op);
    corked = false;
    corkedNow.store(false);
  }
  armCork(kForever);
  run = Run::timing;
  timingAsks = 0;
  askTiming();
}

void PulseSpeaker::Core::askTiming() {
  // Where the server plays now is known from its answer: a round trip.
  ++timingAsks;
  timingAsked = monotonicPit();
  pa_operation* op = pa->stream_update_timing_info(stream, &Core::onTiming, this);
  if (op == nullptr) return place(false);
  pa->operation_unref(op);
}

void PulseSpeaker::Core::timed(bool success) {
  if (run != Run::timing) return;  // stopped meanwhile
  // An answer that took long comes from a server that was held up (a
  // loaded machine, a stopped process): what it says of its sink may be
  // from before it caught up, so it is asked again, a few times.
  if (success && monotonicPit() - timingAsked > kSlowAnswer && timingAsks < kTimingAsks) return askTiming();
  place(success);
}

void PulseSpeaker::Core::place(bool timingKnown) {
  if (run != Run::timing) return;  // stopped, or placed already
  const PitTime now = monotonicPit();
  const PitTime sinceStart = now - runStart;
  if (sinceStart > kTooLate) {
    run = Run::none;
    restartSynth();
    return;
  }
  heardSample = origin;
  // How long after it reaches the server a run is heard.
  std::int64_t lead = kMarginSamples;
  if (rewinds && timingKnown) {
    // A margin after what the server plays (see writeFirst).
    firstSeek = PA_SEEK_ABSOLUTE;
  } else {
    firstSeek = PA_SEEK_RELATIVE_ON_READ;
    lead += PulseSpeaker::kReadAheadWithoutRewind;
  }
  heardAt = now + pitOfSamples(lead);
  if (heardUntil > heardAt) {
    // What was written before would still be heard there (a run placed
    // late): this one follows it.
    firstSeek = PA_SEEK_RELATIVE;
    heardAt = heardUntil;
  }
  late.store(std::max<std::int64_t>(0, samplesOfPit(heardAt - runStart) - lead));
  firstWrite = true;
  run = Run::placed;
  pump();
}

void PulseSpeaker::Core::writeFirst(const float* samples, std::int64_t count) {
  if (firstSeek == PA_SEEK_ABSOLUTE) {
    // At the sample the server plays now, from its last timing and the
    // time since, taken after the rendering: the server takes back what it
    // has read ahead of that place.
    pa_usec_t playing = 0;
    if (pa->stream_get_time(stream, &playing) == 0) {
      return write(samples, count, static_cast<std::int64_t>(playing) * kRate / 1'000'000 + kMarginSamples,
                   PA_SEEK_ABSOLUTE);
    }
    firstSeek = PA_SEEK_RELATIVE_ON_READ;
  }
  if (firstSeek == PA_SEEK_RELATIVE_ON_READ) {
    // After the server's read pointer as the server finds it, by as much
    // as it may read ahead: a server that cannot take back what it has
    // read gets all of the run, and the end of the run in time for an
    // entry that joins it.
    return write(samples, count, kMarginSamples + PulseSpeaker::kReadAheadWithoutRewind, PA_SEEK_RELATIVE_ON_READ);
  }
  write(samples, count, 0, PA_SEEK_RELATIVE);
}

void PulseSpeaker::Core::write(const float* samples, std::int64_t count, std::int64_t offset, pa_seek_mode_t seek) {
  pa->stream_write(stream, samples, static_cast<std::size_t>(count * kBytesPerSample), nullptr,
                   offset * kBytesPerSample, seek);
  writes.fetch_add(1, std::memory_order_relaxed);
}

void PulseSpeaker::Core::pump() {
  if ((run != Run::placed && run != Run::written) || !streamReady()) return;
  const std::size_t writable = pa->stream_writable_size(stream);
  if (writable == static_cast<std::size_t>(-1)) return;
  // No more than the buffer made at the start holds, so that nothing is
  // allocated here.
  std::int64_t room = std::min(static_cast<std::int64_t>(writable) / kBytesPerSample, kBufferSamples);
  // Everything before the last change known is final; it replaces an end
  // written after that change (an entry joined the run there).
  const std::int64_t count = std::min(knownUntil - synth.position(), room);
  if (count > 0) {
    buffer.resize(static_cast<std::size_t>(count));
    synth.render(buffer.data(), buffer.size());
    if (firstWrite) {
      writeFirst(buffer.data(), count);
      firstWrite = false;
    } else {
      write(buffer.data(), count, -tailWritten, PA_SEEK_RELATIVE);
    }
    tailWritten = 0;
    tail.reset();
    run = Run::placed;
    room -= count;
  }
  heardUntil = heardAt + pitOfSamples(synth.position() - heardSample);
  if (synth.position() < knownUntil || !endsThere || tail || room < kTailSamples || firstWrite) return;
  // The run ends at its last change, unless an entry joins it there before
  // it is heard: its end is rendered from a copy of the synth.
  tail.emplace(synth);
  buffer.resize(kTailSamples);
  tail->render(buffer.data(), buffer.size());
  write(buffer.data(), kTailSamples, 0, PA_SEEK_RELATIVE);
  tailWritten = kTailSamples;
  run = Run::written;
  heardUntil += pitOfSamples(kTailSamples);
  armCork(heardUntil + kIdleCork);
}

void PulseSpeaker::Core::armCork(PitTime at) {
  if (context == nullptr) return;
  const pa_usec_t when =
      at == kForever ? PA_USEC_INVALID
                     : pa->rtclock_now() + static_cast<pa_usec_t>(std::max<PitTime>(0, at - monotonicPit())) *
                                               1'000'000 / kPitClockHz;
  if (corkTimer == nullptr) {
    if (when == PA_USEC_INVALID) return;
    corkTimer = pa->context_rttime_new(context, when, &Core::onCorkDue, this);
  } else {
    pa->context_rttime_restart(context, corkTimer, when);
  }
}

void PulseSpeaker::Core::corkWhenIdle() {
  const bool idle = run == Run::none || run == Run::written;
  if (!idle || corked || !streamReady()) return;
  if (monotonicPit() < heardUntil + kIdleCork) return armCork(heardUntil + kIdleCork);
  if (pa_operation* op = pa->stream_cork(stream, 1, nullptr, nullptr)) pa->operation_unref(op);
  corked = true;
  corkedNow.store(true);
}

// --- the program's side ------------------------------------------------------------

PulseSpeaker::PulseSpeaker(const Faults& faults) : core_(std::make_unique<Core>(faults)) {}

PulseSpeaker::~PulseSpeaker() { shutdown(); }

void PulseSpeaker::openOutput() {
  Core& c = *core_;
  if (shutDown_ || c.output.load() != Output::off) return;
  keepLibraryLogsOffTheTerminal();
  try {
    c.pa = PulseLibrary::load(c.faults.library);
    if (!c.pa) return c.setOutput(Output::failed);
    c.buffer.reserve(static_cast<std::size_t>(kBufferSamples));
    c.loop = c.pa->threaded_mainloop_new();
    if (c.loop == nullptr) return c.setOutput(Output::failed);
    c.setOutput(Output::connecting);
    // The connection is made on libpulse's thread, once it runs.
    c.pa->mainloop_api_once(c.pa->threaded_mainloop_get_api(c.loop), &Core::onConnect, &c);
    const LibrarySignalsBlocked blocked;
    if (c.faults.loopThread || c.pa->threaded_mainloop_start(c.loop) < 0) {
      c.pa->threaded_mainloop_free(c.loop);
      c.loop = nullptr;
      c.setOutput(Output::failed);
    }
  } catch (const std::bad_alloc&) {
    c.setOutput(Output::failed);
  }
}

void PulseSpeaker::startRun(PitTime start) {
  Core& c = *core_;
  if (c.loop == nullptr) return;
  const Core::Lock lock(c);
  if (c.output.load() != Output::failed) {
    if (c.run == Core::Run::placed) {
      // The last run is still being written (it was placed late): this one
      // follows it on the synth's timeline.
      c.origin = c.knownUntil + kTailSamples;
    } else {
      // A run that never reached the server has ended in the game's time;
      // one written to its end keeps its end.
      if (c.run == Core::Run::waiting || c.run == Core::Run::timing) c.restartSynth();
      if (c.tail) c.synth = *c.tail;
      c.tail.reset();
      c.tailWritten = 0;
      c.origin = c.synth.position();
      c.runStart = start;
      const bool placing = c.run == Core::Run::timing;
      c.run = placing ? Core::Run::timing : Core::Run::waiting;
      if (!placing && c.streamReady()) c.requestPlacement();
    }
    c.knownUntil = c.origin;
    c.endsThere = true;
  }
}

void PulseSpeaker::change(std::int64_t step, std::uint16_t frequency) {
  Core& c = *core_;
  if (c.loop == nullptr) return;
  const Core::Lock lock(c);
  if (c.run != Core::Run::none) {
    const std::int64_t at = c.origin + sampleOfStep(step, kRate);
    c.synth.schedule(at, frequency);
    c.knownUntil = std::max(c.knownUntil, at);
    c.endsThere = frequency == 0;
    c.pump();
  }
}

void PulseSpeaker::stop() {
  Core& c = *core_;
  if (c.loop == nullptr) return;
  const Core::Lock lock(c);
  const bool sounded = c.run == Core::Run::placed || c.run == Core::Run::written;
  if (sounded && c.streamReady()) {
    // What the server holds is dropped, and with it what it has not yet
    // played.
    if (pa_operation* op = c.pa->stream_flush(c.stream, nullptr, nullptr)) c.pa->operation_unref(op);
  }
  c.run = Core::Run::none;
  c.restartSynth();
  const PitTime now = monotonicPit();
  c.heardUntil = std::min(c.heardUntil, now);
  if (sounded) c.armCork(now + kIdleCork);
}

void PulseSpeaker::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  Core& c = *core_;
  if (c.loop == nullptr) return;
  {
    const Core::Lock lock(c);
    // The server drops the stream with what it still holds; nothing here
    // waits for it to play out.
    if (c.corkTimer != nullptr) {
      c.pa->threaded_mainloop_get_api(c.loop)->time_free(c.corkTimer);
      c.corkTimer = nullptr;
    }
    if (c.stream != nullptr) {
      c.pa->stream_set_state_callback(c.stream, nullptr, nullptr);
      c.pa->stream_set_write_callback(c.stream, nullptr, nullptr);
      c.pa->stream_disconnect(c.stream);
      c.pa->stream_unref(c.stream);
      c.stream = nullptr;
    }
    if (c.context != nullptr) {
      c.pa->context_set_state_callback(c.context, nullptr, nullptr);
      c.pa->context_disconnect(c.context);
      c.pa->context_unref(c.context);
      c.context = nullptr;
    }
    c.run = Core::Run::none;
  }
  c.pa->threaded_mainloop_stop(c.loop);
  c.pa->threaded_mainloop_free(c.loop);
  c.loop = nullptr;
  c.setOutput(Output::failed);
}

PulseSpeaker::Output PulseSpeaker::output() const { return core_->output.load(); }

PulseSpeaker::Output PulseSpeaker::waitForOutput(int milliseconds) {
  Core& c = *core_;
  std::unique_lock<std::mutex> lock(c.reportLock);
  c.reported.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [&c] { return c.output.load() != Output::connecting; });
  return c.output.load();
}

bool PulseSpeaker::corked() const { return core_->corkedNow.load(); }

std::int64_t PulseSpeaker::samplesLateAtLastStart() const { return core_->late.load(); }

std::int64_t PulseSpeaker::writes() const { return core_->writes.load(); }

}  // namespace torva
