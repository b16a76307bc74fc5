/*
 * Queues a run's tone changes at their virtual times and moves each to the record when the clock
 * fires it; stop drops what is still queued.
 */
#include "platform/virtual/VirtualSpeaker.h"

#include <stdexcept>

namespace torva {

void VirtualSpeaker::startRun(PitTime start) { runStart_ = start; }

void VirtualSpeaker::change(std::int64_t step, std::uint16_t frequency) {
  const PitTime at = runStart_ + step * kStepPeriod;
  // Even the present moment is refused, so a change at step 0 needs a run start later than now.
  if (at <= clock_.now()) throw std::logic_error("a speaker change for a moment that has passed");
  if (!pending_.empty() && at < pending_.back().at) throw std::logic_error("a speaker change out of order");
  // A second change for the same moment replaces the first, keeping one queued entry per moment.
  if (!pending_.empty() && at == pending_.back().at) {
    pending_.back().frequency = frequency;
  } else {
    pending_.push_back({at, frequency});
  }
}

void VirtualSpeaker::stop() {
  if (pending_.empty()) return;
  pending_.clear();
  // Silence is recorded only if changes were still waiting.
  changes_.push_back({clock_.now(), 0});
}

PitTime VirtualSpeaker::nextEventTime(PitTime) { return pending_.empty() ? kForever : pending_.front().at; }

void VirtualSpeaker::fire(PitTime now) {
  while (!pending_.empty() && pending_.front().at <= now) {
    changes_.push_back(pending_.front());
    pending_.pop_front();
  }
}

}  // namespace torva
