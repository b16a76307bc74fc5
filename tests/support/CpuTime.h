#pragma once
// CPU time used by the whole process so far (every thread, user and
// system), for benchmarks that measure how little a wait costs.

#include <sys/resource.h>

namespace torva {

inline double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace torva
