#include "platform/web/WebSpeaker.h"

#include <algorithm>

#include "platform/web/PageImports.h"
#include "platform/web/PageTime.h"

namespace torva {
namespace {
constexpr int kAudioPending = 0;
constexpr int kAudioReady = 1;
}  // namespace

void WebSpeaker::openOutput() {
  if (output_ != Output::off) return;
  output_ = torva_audio_open() != 0 ? Output::opening : Output::failed;
}

void WebSpeaker::audioSettled() {
  if (output_ != Output::opening) return;
  const int state = torva_audio_state();
  if (state == kAudioPending) return;
  output_ = state == kAudioReady ? Output::open : Output::failed;
}

void WebSpeaker::startRun(PitTime start) {
  if (output_ == Output::opening && !firstRunDone_) {
    // The first run waits a bounded time for the audio graph; the page's
    // notice that it has settled ends the wait.
    const PitTime until = now_() + kFirstOpenWait;
    while (output_ == Output::opening && now_() < until) {
      waitUntil_(until);
      audioSettled();
    }
  }
  firstRunDone_ = true;
  if (output_ == Output::suspended) output_ = Output::open;  // the page resumes it for the run
  // A run that waited for the audio graph is heard whole, as late as it
  // waited.
  runStart_ = std::max(start, now_());
  silentFrom_ = kForever;
  if (output_ == Output::opening || output_ == Output::open) torva_audio_start_run(pageMillisecondsFromPit(runStart_));
}

void WebSpeaker::change(std::int64_t step, std::uint16_t frequency) {
  silentFrom_ = frequency == 0 ? runStart_ + step * kStepPeriod : kForever;
  if (output_ == Output::opening || output_ == Output::open) torva_audio_change(static_cast<double>(step), frequency);
}

void WebSpeaker::stop() {
  silentFrom_ = now_();
  if (output_ == Output::opening || output_ == Output::open) torva_audio_stop();
}

PitTime WebSpeaker::suspendDeadline() const {
  if (output_ != Output::open || silentFrom_ == kForever) return kForever;
  return silentFrom_ + kIdleSuspend;
}

void WebSpeaker::suspendWhenIdle() {
  if (now_() < suspendDeadline()) return;
  torva_audio_suspend();
  output_ = Output::suspended;
}

}  // namespace torva
