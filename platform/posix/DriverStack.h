#pragma once
// The devices of a real machine as they came up, so that they go down in the
// reverse order on every way out, also after an init that failed part of
// the way.

#include <vector>

#include "platform/interface/Driver.h"

namespace torva {

class DriverStack {
 public:
  // Brings `driver` up and counts it as started once its init has returned.
  // A failure names the device (std::runtime_error "name: what"); memory
  // that runs out and a machine that cannot be had at all go on as they are.
  void start(Driver& driver);
  // Takes every started device down, the latest first. Safe to call twice.
  void shutdownAll();
  bool empty() const { return started_.empty(); }

 private:
  std::vector<Driver*> started_;  // null for the one whose init failed
};

// Standard input, output and error opened on /dev/null when the program was
// started with any of them closed, before any other descriptor is made: a
// descriptor of the program's own must never pass for one of them.
void openMissingStandardDescriptors();

}  // namespace torva
