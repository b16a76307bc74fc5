#pragma once
// While the game holds the terminal, nothing but its display may write on
// it. Libraries print warnings to standard error (and now and then to
// standard output) from any thread; on the terminal they would scroll and
// garble the screen. So each of the two that is a terminal is pointed at a
// memory file of the program's own (a write there never blocks) from
// start-up on, and at the end, once the terminal has been given back, what
// was captured is copied to the real stream: a warning is still seen, below
// the game, after it. A stream that is not a terminal (a file, a pipe) is
// left as it is.
//
// Of each stream the first and the last kKeptBytes / 2 are kept, with one
// line saying how many bytes between them were left out.
//
// Builds with a sanitizer leave standard error alone: a sanitizer writes its
// report there and then ends the process at once, with no end of ours that
// could copy it out.
//
// Only one capture may be active at a time: the emergency flush acts on it
// without being handed an object.

#include <cstddef>
#include <cstdint>

#include "platform/interface/Driver.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TORVA_SANITIZED)
#define TORVA_KEEPS_STANDARD_ERROR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define TORVA_KEEPS_STANDARD_ERROR 1
#endif
#endif
#ifndef TORVA_KEEPS_STANDARD_ERROR
#define TORVA_KEEPS_STANDARD_ERROR 0
#endif

namespace torva {

class StandardStreamsCapture : public Driver {
 public:
  static constexpr std::size_t kKeptBytes = 64 * 1024;
  static constexpr bool kCapturesStandardError = TORVA_KEEPS_STANDARD_ERROR == 0;

  struct Config {
    int outputFd = 1;  // standard output
    int errorFd = 2;   // standard error
    bool captureError = kCapturesStandardError;
  };

  StandardStreamsCapture() : StandardStreamsCapture(Config{}) {}
  explicit StandardStreamsCapture(Config config) : config_(config) {}
  ~StandardStreamsCapture() override { shutdown(); }
  StandardStreamsCapture(const StandardStreamsCapture&) = delete;
  StandardStreamsCapture& operator=(const StandardStreamsCapture&) = delete;

  std::string_view name() const override { return "standard streams capture"; }
  // Points each stream that is a terminal at a capture. A stream whose
  // capture cannot be made is left as it is. Throws std::logic_error when
  // another capture is active.
  void init() override;
  // Puts the streams back and copies out what was captured.
  void shutdown() override;

  // Where the display writes: a descriptor of the terminal that standard
  // output was, which only the display holds while standard output is
  // captured; standard output itself when it is not captured.
  int terminalOutput() const;
  bool outputCaptured() const;
  bool errorCaptured() const;

  // Frees the memory of what lies between the kept first and last part.
  // Main thread; cheap when nothing has grown.
  void trim();

  // Async-signal-safe, for fatal signals and std::terminate, after the
  // terminal is put back: the same as shutdown, once (later calls, and
  // shutdown after it, do nothing more).
  static void emergencyFlush() noexcept;

 private:
  Config config_;
  bool active_ = false;
};

}  // namespace torva
