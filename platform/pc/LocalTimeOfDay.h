#pragma once
// The PC's time of day from the host's clock: the local time of `seconds`
// since the epoch, with `hundredths` of its second.

#include <ctime>

#include "platform/interface/Clock.h"

namespace torva {

inline TimeOfDay localTimeOfDay(std::time_t seconds, int hundredths) {
  std::tm local{};
  ::localtime_r(&seconds, &local);
  TimeOfDay result;
  result.hours = local.tm_hour;
  result.minutes = local.tm_min;
  // A leap second shows as the last second of its minute.
  result.seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  result.hundredths = hundredths;
  return result;
}

}  // namespace torva
