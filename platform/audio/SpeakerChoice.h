#pragma once
// The way a machine's speaker plays, chosen once and up front from what the
// machine offers, before any sound library is loaded: a PulseAudio server
// that can be reached (PulseAudio, or PipeWire's pipewire-pulse) is played
// to through libpulse; without one, SDL's audio plays through the one driver
// the machine has (PipeWire's when its socket is there, else ALSA), or the
// driver the user names in SDL_AUDIODRIVER. A way that fails is silence:
// no second driver is tried in the same process, since some libraries do
// not survive being tried after another has failed (libpipewire crashes
// once PulseAudio's has failed short of memory). libpipewire does not
// survive a failed allocation of its own either: where an address-space
// limit leaves it little room, the way is silence rather than PipeWire.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioSpeaker.h"

namespace torva {

class SdlLibrary;

struct SoundWay {
  enum class Library { pulse, sdl, none };
  Library library = Library::sdl;
  // SDL's audio driver, when SDL plays.
  std::string sdlDriver;

  friend bool operator==(const SoundWay&, const SoundWay&) = default;
};

// The environment's value of a name, or nullptr.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Where a system-wide PulseAudio server listens.
inline constexpr const char* kSystemPulseSocket = "/var/run/pulse/native";
// The address space PipeWire's client library is given at least: with less
// it has been seen to crash (SIGSEGV, SIGBUS) at limits from 36 to 209 MiB.
inline constexpr std::int64_t kPipeWireAddressSpace = std::int64_t{512} << 20;
// No limit to the address space.
inline constexpr std::int64_t kUnlimited = -1;

// The way for this environment: the server and socket names the libraries
// themselves read (PULSE_SERVER, PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR,
// PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE, SDL_AUDIODRIVER), each socket
// looked for in the file system, and last the system-wide server's socket
// `systemPulseSocket`; with `addressSpaceLeft` bytes left to map (or
// kUnlimited). Nothing is connected to.
SoundWay chooseSoundWay(const EnvironmentLookup& environment, const std::string& systemPulseSocket,
                        std::int64_t addressSpaceLeft);
// The same for the process's own environment.
SoundWay chooseSoundWay();

// The machine's speaker, playing the way chosen now. In the window, SDL is
// loaded already for its video (`windowSdl`): SDL's audio, where it is the
// way, plays on it.
std::unique_ptr<AudioSpeaker> makeSpeaker(std::shared_ptr<SdlLibrary> windowSdl = nullptr);

}  // namespace torva
