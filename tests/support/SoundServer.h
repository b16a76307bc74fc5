#pragma once
// A private sound server for the tests and benchmarks that play through a
// real one: PulseAudio, or PipeWire with its PulseAudio server
// (pipewire-pulse) and its session manager (WirePlumber). Either has its own
// runtime directory, the PulseAudio protocol on a socket of its own, and one
// null sink at 48000 Hz, float32, mono (what the speaker plays, so nothing
// is resampled or converted); and, unless asked otherwise, a recording of
// that sink's monitor, made with parec from the start. Clients reach it only
// through PULSE_SERVER set to its address; the machine's own server, if it
// has one, is never touched, and servers of parallel test runs never meet.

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
// longer than `silence` samples (by default longer than any half cycle of
// the speaker's wave).
std::vector<SoundStretch> soundStretches(const std::vector<float>& samples, std::int64_t silence = 500);

enum class SoundServerKind { pulseAudio, pipeWire };

struct SoundServerOptions {
  SoundServerKind kind = SoundServerKind::pulseAudio;
  // Record the sink's monitor, at 10 ms (as a desktop's low-latency
  // client does, it also keeps the sink's own latency short).
  bool record = true;
  // The recorder's latency, in milliseconds.
  int recorderMilliseconds = 10;
  // PipeWire: the one length of its graph's cycle, in samples (0: its own
  // choice, by what its clients ask for). A long cycle leaves its
  // processes, which run without real-time priority here, more time to
  // answer on a loaded machine before the graph drops a cycle.
  int quantum = 0;
};

class SoundServer {
 public:
  static constexpr int kRate = 48000;

  // Starts the server (and the recorder) and waits until the sink plays in
  // real time (a null sink keeps a long first block until a client with a
  // short latency, the recorder, has been served once).
  explicit SoundServer(SoundServerOptions options = {});
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // One server of each kind for the whole test program, started on first
  // use, recording; PipeWire's with a cycle of 2048 samples (its default
  // longest).
  static SoundServer& shared(SoundServerKind kind = SoundServerKind::pulseAudio);

  SoundServerKind kind() const { return options_.kind; }
  // "PulseAudio" or "PipeWire", for test names and reports.
  const char* kindName() const;

  // Empty when the server runs; else why it could not be started.
  const std::string& problem() const { return problem_; }
  bool running() const { return problem_.empty(); }
  // For PULSE_SERVER: "unix:" and the socket's path.
  const std::string& address() const { return address_; }
  // The runtime directory, where PipeWire's own socket is (pipewire-0).
  const std::string& runtimeDirectory() const { return directory_; }
  // The server's processes (for their CPU time).
  std::vector<pid_t> serverProcesses() const;

  // Stops the server's processes, as a server that hangs; and continues
  // them.
  void pause();
  void resume();

  // Samples of the monitor recorded so far.
  std::size_t recorded() const;
  // The samples recorded from `from` on, once the recorder has caught up
  // with what was played `settleSeconds` ago.
  std::vector<float> recording(std::size_t from, double settleSeconds = 0.5) const;

 private:
  void startPulseAudio(const std::vector<std::string>& environment);
  void startPipeWire(const std::vector<std::string>& environment);
  void startRecorder(const std::vector<std::string>& environment);
  bool waitFor(bool (SoundServer::*ready)() const, double seconds);
  bool serverAnswers() const;
  bool sinkExists() const;
  bool recordingFlows() const;
  bool processesAlive() const;
  void stopChild(pid_t& pid);
  std::string logTail() const;

  SoundServerOptions options_;
  std::string directory_;
  std::string address_;
  std::string problem_;
  std::vector<std::string> clientEnvironment_;
  std::vector<pid_t> servers_;  // in the order started
  pid_t recorder_ = -1;
};

}  // namespace torva
