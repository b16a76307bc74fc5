#pragma once
// Scripted keys for tests. The script is a list of steps; each step's keys
// arrive together, `delay` after the program starts waiting with nothing
// left in the buffer, as a person types when the program asks.

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/interface/KeyInput.h"
#include "platform/virtual/VirtualClock.h"

namespace torva {

class ScriptedKeys : public KeyInputDevice, public VirtualEventSource {
 public:
  // `redirected`: the keys stand for the bytes of a redirected standard
  // input, which ends when the script does.
  explicit ScriptedKeys(bool redirected = false) : redirected_(redirected) {}

  std::string_view name() const override { return "scripted keys"; }
  std::optional<KeyPress> takeKey() override;
  bool keyWaiting() override { return !buffer_.empty(); }
  void discardKeys() override { buffer_.clear(); }
  std::uint64_t keyDownCount() override { return keyDowns_; }
  bool takeBreak() override;
  bool inputEnded() override { return redirected_ && buffer_.empty() && steps_.empty(); }

  // Characters, typed together.
  ScriptedKeys& type(std::string_view bytes, double delaySeconds = 0);
  // One extended key by its scan code.
  ScriptedKeys& extended(std::uint8_t scanCode, double delaySeconds = 0);
  ScriptedKeys& press(std::vector<KeyPress> keys, double delaySeconds = 0);
  // A key-down that gives no key (a modifier).
  ScriptedKeys& keyDownOnly(double delaySeconds = 0);
  ScriptedKeys& ctrlBreak(double delaySeconds = 0);
  // Keys that arrive at once, ahead of the rest of the script (for an
  // action that answers what the program shows).
  void typeNow(std::string_view bytes);
  // Anything else that happens at that point (a signal, a file change).
  ScriptedKeys& then(std::function<void()> action, double delaySeconds = 0);

  bool finished() const { return steps_.empty(); }
  std::size_t stepsLeft() const { return steps_.size(); }

  PitTime nextEventTime(PitTime now) override;
  void fire(PitTime now) override;

 private:
  struct Step {
    PitTime delay = 0;
    std::vector<KeyPress> keys;
    bool keyDown = false;
    bool ctrlBreak = false;
    std::function<void()> action;
    PitTime at = kForever;  // fixed when the program first waits for it
  };
  ScriptedKeys& add(Step step, double delaySeconds);

  bool redirected_;
  std::deque<Step> steps_;
  std::deque<KeyPress> buffer_;
  std::uint64_t keyDowns_ = 0;
  bool pendingBreak_ = false;
};

}  // namespace torva
