/*
 * Plays a script of steps into a key buffer as virtual time passes. The builder methods queue
 * steps through add; the clock then asks nextEventTime when the front step is due and calls fire,
 * which moves its keys to the buffer that takeKey empties. typeNow skips the queue and fills the
 * buffer directly.
 */
#include "platform/virtual/ScriptedKeys.h"

#include <cmath>

namespace torva {

std::optional<KeyPress> ScriptedKeys::takeKey() {
  if (buffer_.empty()) return std::nullopt;
  const KeyPress key = buffer_.front();
  buffer_.pop_front();
  return key;
}

bool ScriptedKeys::takeBreak() {
  const bool pending = pendingBreak_;
  pendingBreak_ = false;
  return pending;
}

ScriptedKeys& ScriptedKeys::add(Step step, double delaySeconds) {
  step.delay = static_cast<PitTime>(std::llround(delaySeconds * kPitClockHz));
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedKeys& ScriptedKeys::type(std::string_view bytes, double delaySeconds) {
  Step step;
  for (const char c : bytes) step.keys.push_back(KeyPress::character(static_cast<std::uint8_t>(c)));
  return add(std::move(step), delaySeconds);
}

void ScriptedKeys::typeNow(std::string_view bytes) {
  for (const char c : bytes) {
    buffer_.push_back(KeyPress::character(static_cast<std::uint8_t>(c)));
    ++keyDowns_;
  }
}

ScriptedKeys& ScriptedKeys::extended(std::uint8_t scanCode, double delaySeconds) {
  Step step;
  step.keys.push_back(KeyPress::extended(scanCode));
  return add(std::move(step), delaySeconds);
}

ScriptedKeys& ScriptedKeys::press(std::vector<KeyPress> keys, double delaySeconds) {
  Step step;
  step.keys = std::move(keys);
  return add(std::move(step), delaySeconds);
}

ScriptedKeys& ScriptedKeys::keyDownOnly(double delaySeconds) {
  Step step;
  step.keyDown = true;
  return add(std::move(step), delaySeconds);
}

ScriptedKeys& ScriptedKeys::ctrlBreak(double delaySeconds) {
  Step step;
  step.ctrlBreak = true;
  return add(std::move(step), delaySeconds);
}

ScriptedKeys& ScriptedKeys::then(std::function<void()> action, double delaySeconds) {
  Step step;
  step.action = std::move(action);
  return add(std::move(step), delaySeconds);
}

PitTime ScriptedKeys::nextEventTime(PitTime now) {
  if (steps_.empty()) return kForever;
  Step& next = steps_.front();
  if (next.at == kForever) {
    // The next step waits until the keys before it have been read.
    if (!buffer_.empty()) return kForever;
    // Fixed once: with now 1000 and a delay of 500 the step is due at 1500, and asking again at
    // 1200 still gives 1500 instead of pushing it back.
    next.at = now + next.delay;
  }
  return next.at;
}

void ScriptedKeys::fire(PitTime) {
  // Needs a step at the front. It leaves the queue before its action runs, so steps the action
  // adds join a script already past this one.
  Step step = std::move(steps_.front());
  steps_.pop_front();
  if (step.keyDown) ++keyDowns_;
  if (step.ctrlBreak) {
    // A break counts as a key-down but puts no key in the buffer; takeBreak reports it once.
    ++keyDowns_;
    pendingBreak_ = true;
  }
  for (const KeyPress& key : step.keys) {
    buffer_.push_back(key);
    ++keyDowns_;
  }
  if (step.action) step.action();
}

}  // namespace torva
