#include "console/RandomGenerator.h"

#include <bit>

namespace torva {
namespace {

constexpr std::uint32_t kMultiplier = 0xFD43FD;
constexpr std::uint32_t kIncrement = 0xC39EC3;
constexpr std::uint32_t kModulusMask = 0xFFFFFF;  // 2^24 - 1

}  // namespace

void RandomGenerator::reseed(double x) {
  // The two upper 16-bit words of the double, XORed, become bits 8 to 23.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto w = static_cast<std::uint32_t>(((bits >> 32) ^ (bits >> 48)) & 0xFFFF);
  seed_ = (w << 8) | (seed_ & 0xFF);
}

float RandomGenerator::nextUniform() {
  seed_ = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(seed_) * kMultiplier + kIncrement) & kModulusMask);
  return static_cast<float>(seed_) / 16777216.0F;
}

}  // namespace torva
