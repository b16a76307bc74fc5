#pragma once
// Whether the tests run in a build with a sanitizer, for the few that
// cannot: a sanitizer's run-time checks memory through descriptors of its
// own, and its shadow memory does not fit an address space limit.

namespace torva {

#ifdef TORVA_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr const char* kSanitizerNeedsDescriptors =
    "a sanitizer checks memory through descriptors of its own, which this test uses up";

}  // namespace torva
