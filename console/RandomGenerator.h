#pragma once
// The 24-bit linear congruential generator.

#include <cstdint>

namespace torva {

class RandomGenerator {
 public:
  static constexpr std::uint32_t kStartSeed = 0x050000;

  RandomGenerator() = default;
  // A generator in a chosen state (tests).
  explicit RandomGenerator(std::uint32_t seed) : seed_(seed & 0xFFFFFF) {}

  void reseed(double x);
  float nextUniform();
  std::uint32_t seed() const { return seed_; }

 private:
  std::uint32_t seed_ = kStartSeed;
};

}  // namespace torva
