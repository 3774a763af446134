#pragma once
// The processor clocks the benchmarks time one-thread work on. A busy machine takes whole time
// slices from a long side and few from a short one, so on the wall clock a ratio moves with the
// load; the processor time a thread or a process ran for does not count the slices it waited.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <time.h>
#endif

namespace ksn::bench {

// The calling thread's processor time, user and system, in seconds.
inline double thread_processor_seconds() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

#ifndef _WIN32
// The user and system seconds of the processes this one has waited for (and of those they waited
// for), as the kernel counts them: a reference program's time, its start-up included.
inline double children_processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
#endif

}  // namespace ksn::bench
