#pragma once
// libpulse, the PulseAudio client library (PipeWire's PulseAudio server
// speaks its protocol too), loaded at run time and only when sound is
// chosen, so that the program does not depend on it and a run without sound
// maps no audio library. The program is compiled against libpulse's headers
// but not linked to it: every function it calls is resolved here, typed from
// the library's own declaration.

#include <pulse/pulseaudio.h>

#include <memory>
#include <string_view>

namespace torva {

// Every libpulse function the program calls, without its "pa_" prefix.
#define TORVA_PULSE_FUNCTIONS(X)   \
  X(context_connect)               \
  X(context_disconnect)            \
  X(context_get_server_info)       \
  X(context_get_state)             \
  X(context_new)                   \
  X(context_rttime_new)            \
  X(context_rttime_restart)        \
  X(context_set_state_callback)    \
  X(context_unref)                 \
  X(mainloop_api_once)             \
  X(operation_unref)               \
  X(rtclock_now)                   \
  X(stream_connect_playback)       \
  X(stream_cork)                   \
  X(stream_disconnect)             \
  X(stream_flush)                  \
  X(stream_get_state)              \
  X(stream_get_time)               \
  X(stream_new)                    \
  X(stream_set_state_callback)     \
  X(stream_set_write_callback)     \
  X(stream_unref)                  \
  X(stream_update_timing_info)     \
  X(stream_writable_size)          \
  X(stream_write)                  \
  X(threaded_mainloop_free)        \
  X(threaded_mainloop_get_api)     \
  X(threaded_mainloop_lock)        \
  X(threaded_mainloop_new)         \
  X(threaded_mainloop_start)       \
  X(threaded_mainloop_stop)        \
  X(threaded_mainloop_unlock)

class PulseLibrary {
 public:
  static constexpr const char* kSoname = "libpulse.so.0";

  // Ways to make the loading fail as it would for real, for the tests.
  struct Faults {
    const char* soname = kSoname;  // another name: the library is missing
    std::string_view missing;      // a function resolved as absent
  };

  // The library with every function of the list resolved, or nothing when
  // it cannot be loaded or lacks one of them. It stays loaded for the rest
  // of the process, as a library whose thread may outlive its user must.
  static std::unique_ptr<PulseLibrary> load(const Faults& faults);
  static std::unique_ptr<PulseLibrary> load() { return load(Faults{}); }

#define TORVA_PULSE_POINTER(name) decltype(&::pa_##name) name = nullptr;
  TORVA_PULSE_FUNCTIONS(TORVA_PULSE_POINTER)
#undef TORVA_PULSE_POINTER
};

}  // namespace torva
