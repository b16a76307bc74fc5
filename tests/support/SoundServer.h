#pragma once
// A private PulseAudio sound server for the tests and benchmarks that play
// through a real one: its own runtime directory, the native protocol on a
// socket of its own, one null sink at 48000 Hz, float32, mono (what the
// speaker plays, so nothing is resampled or converted), and a recording of
// that sink's monitor, made with parec from the start. Clients reach it
// only through PULSE_SERVER set to its address; the machine's own server,
// if it has one, is never touched, and servers of parallel test runs never
// meet.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torva {

// One loud stretch of a recording of the speaker: its first and last
// samples at or above 0.3 of the speaker's amplitude (an edge of the band-
// limited wave crosses that level at its own sample), and its pitch from
// the upward zero crossings inside it.
struct SoundStretch {
  std::int64_t first;
  std::int64_t last;
  double pitch;
};

// The stretches of `samples` (at kRate), split where it stays quiet for
// longer than any half cycle of the speaker's wave.
std::vector<SoundStretch> soundStretches(const std::vector<float>& samples);

class SoundServer {
 public:
  static constexpr int kRate = 48000;

  // Starts the server and the recorder and waits until the sink plays in
  // real time (a null sink keeps a long first block until a client with a
  // short latency, the recorder, has been served once).
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // One server for the whole test program, started on first use.
  static SoundServer& shared();

  // Empty when the server runs; else why it could not be started.
  const std::string& problem() const { return problem_; }
  bool running() const { return problem_.empty(); }
  // For PULSE_SERVER: "unix:" and the socket's path.
  const std::string& address() const { return address_; }

  // Samples of the monitor recorded so far.
  std::size_t recorded() const;
  // The samples recorded from `from` on, once the recorder has caught up
  // with what was played `settleSeconds` ago.
  std::vector<float> recording(std::size_t from, double settleSeconds = 0.5) const;

 private:
  void start();
  bool waitFor(bool (SoundServer::*ready)() const, double seconds);
  bool serverAnswers() const;
  bool recordingFlows() const;
  void stopChild(pid_t& pid);
  std::string logTail() const;

  std::string directory_;
  std::string address_;
  std::string problem_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
};

}  // namespace torva
