#include "platform/audio/SpeakerChoice.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/audio/PulseSpeaker.h"
#include "platform/audio/SdlSpeaker.h"

namespace torva {
namespace {

bool isSocket(const std::string& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::string valueOf(const EnvironmentLookup& environment, const char* name) {
  const char* value = environment(name);
  return value != nullptr ? value : "";
}

// PULSE_SERVER: servers separated by blanks, each "unix:PATH", a PATH, or a
// network address ("tcp:HOST:PORT", a host name), optionally after a
// "{machine id}". A socket is looked for; a network server is taken as
// reachable (only connecting can tell).
bool namedServerReachable(const std::string& servers) {
  std::istringstream list(servers);
  for (std::string server; list >> server;) {
    if (server.front() == '{') {
      const std::size_t close = server.find('}');
      if (close == std::string::npos) continue;
      server.erase(0, close + 1);
    }
    if (server.rfind("unix:", 0) == 0) {
      if (isSocket(server.substr(5))) return true;
    } else if (server.front() == '/') {
      if (isSocket(server)) return true;
    } else if (!server.empty()) {
      return true;
    }
  }
  return false;
}

// Where libpulse looks when no server is named: the user's runtime
// directory, then the system-wide server's.
bool pulseServerReachable(const EnvironmentLookup& environment, const std::string& systemSocket) {
  const std::string named = valueOf(environment, "PULSE_SERVER");
  if (!named.empty()) return namedServerReachable(named);
  const std::string runtime = valueOf(environment, "PULSE_RUNTIME_PATH");
  if (!runtime.empty()) return isSocket(runtime + "/native");
  const std::string user = valueOf(environment, "XDG_RUNTIME_DIR");
  if (!user.empty() && isSocket(user + "/pulse/native")) return true;
  return isSocket(systemSocket);
}

// Where libpipewire connects: PIPEWIRE_REMOTE (a path, or a name in the
// runtime directory; "pipewire-0" by default) in PIPEWIRE_RUNTIME_DIR, else
// XDG_RUNTIME_DIR.
bool pipewireReachable(const EnvironmentLookup& environment) {
  std::string remote = valueOf(environment, "PIPEWIRE_REMOTE");
  if (remote.empty()) remote = "pipewire-0";
  if (remote.front() == '/') return isSocket(remote);
  for (const char* directory : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
    const std::string dir = valueOf(environment, directory);
    if (!dir.empty()) return isSocket(dir + "/" + remote);
  }
  return false;
}

// What the process may still map under its address-space limit.
std::int64_t addressSpaceLeft() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  statm >> pages;
  const std::int64_t used = pages * ::sysconf(_SC_PAGESIZE);
  return static_cast<std::int64_t>(limit.rlim_cur) - used;
}

// Plays nothing, for a machine whose way is silence.
class SilentSpeaker : public AudioSpeaker {
 public:
  std::string_view name() const override { return "speaker"; }
  void openOutput() override {}
  void startRun(PitTime) override {}
  void change(std::int64_t, std::uint16_t) override {}
  void stop() override {}
};

}  // namespace

SoundWay chooseSoundWay(const EnvironmentLookup& environment, const std::string& systemPulseSocket,
                        std::int64_t addressSpaceLeft) {
  const std::string forced = valueOf(environment, "SDL_AUDIODRIVER");
  if (!forced.empty()) return {SoundWay::Library::sdl, forced};
  if (pulseServerReachable(environment, systemPulseSocket)) return {SoundWay::Library::pulse, "pulseaudio"};
  if (pipewireReachable(environment)) {
    const bool roomy = addressSpaceLeft == kUnlimited || addressSpaceLeft >= kPipeWireAddressSpace;
    return roomy ? SoundWay{SoundWay::Library::sdl, "pipewire"} : SoundWay{SoundWay::Library::none, ""};
  }
  return {SoundWay::Library::sdl, "alsa"};
}

SoundWay chooseSoundWay() {
  const auto environment = [](const char* name) { return std::getenv(name); };
  return chooseSoundWay(environment, kSystemPulseSocket, addressSpaceLeft());
}

std::unique_ptr<AudioSpeaker> makeSpeaker(std::shared_ptr<SdlLibrary> windowSdl) {
  const SoundWay way = chooseSoundWay();
  if (way.library == SoundWay::Library::pulse) return std::make_unique<PulseSpeaker>();
  if (way.library == SoundWay::Library::none) return std::make_unique<SilentSpeaker>();
  if (windowSdl) return std::make_unique<SdlSpeaker>(std::move(windowSdl), way.sdlDriver);
  return std::make_unique<SdlSpeaker>(SdlSpeaker::Faults{}, way.sdlDriver);
}

}  // namespace torva
