#pragma once
// The 24-bit linear congruential generator.

#include <cstdint>

namespace torva {

class RandomGenerator {
 public:
  void reseed(double x);
  float nextUniform();
  std::uint32_t seed() const { return seed_; }

 private:
  std::uint32_t seed_ = 0x050000;
};

}  // namespace torva
