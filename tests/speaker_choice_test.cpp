// The way the speaker plays, chosen up front from the environment and the
// sockets that are there: each case a small world of its own.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/audio/SpeakerChoice.h"
#include "support/ProcessProbe.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

// A socket file at `path` that nobody listens on (what is looked for is
// only that it is there).
void makeSocket(const std::string& path) {
  // bind creates the socket file but no directories, so the parents have to exist first.
  fs::create_directories(fs::path(path).parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // A failed assertion here returns from this helper only, and gtest allows that only in a
  // function returning void.
  ASSERT_GE(fd, 0);
  // Zeroed first, so that sun_path stays terminated: strncpy below copies at most one byte less
  // than its size.
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
  // Binding is what makes the file; closing the descriptor afterwards leaves it in place, with no
  // listener.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0) << path;
  ::close(fd);
}

// Setting a variable replaces the default place rather than adding to it. With PULSE_RUNTIME_PATH
// at the bare world directory there is no native socket in it, so both/pulse/native is passed over
// and both/pipewire-0 decides: pipewire.
TEST(SpeakerChoice, EachEnvironmentHasOneWay) {
  TempDir world;
  const std::string w = world.path;
  // Runtime directories: with PulseAudio's socket, with PipeWire's, with
  // both, with a file where PulseAudio's socket would be.
  makeSocket(w + "/pulse-user/pulse/native");
  makeSocket(w + "/pipewire-user/pipewire-0");
  makeSocket(w + "/both/pulse/native");
  makeSocket(w + "/both/pipewire-0");
  fs::create_directories(w + "/file/pulse");
  // A regular file under the socket's name: a check for mere existence would choose pulse here,
  // while the case expects alsa.
  std::ofstream(w + "/file/pulse/native") << "not a socket";
  makeSocket(w + "/pulse-runtime/native");
  makeSocket(w + "/remote/other-0");
  // Used twice: as the system-wide server's socket, and as a target that PULSE_SERVER names.
  makeSocket(w + "/system/native");

  using Environment = std::map<std::string, std::string>;
  const SoundWay pulse{SoundWay::Library::pulse, "pulseaudio"};
  // This way and the next go through the same library and differ only in the driver's name.
  const SoundWay pipewire{SoundWay::Library::sdl, "pipewire"};
  const SoundWay alsa{SoundWay::Library::sdl, "alsa"};
  const SoundWay silence{SoundWay::Library::none, ""};
  constexpr std::int64_t kMiB = 1 << 20;
  // A case that leaves out the last two members has no system-wide server and no limit on its
  // address space.
  const struct Case {
    const char* what;
    Environment environment;
    SoundWay way;
    bool systemServer = false;
    // Only PipeWire's way depends on this: 511 MiB turns it to silence and 512 MiB still plays,
    // while pulse and alsa stay chosen at 16 MiB.
    std::int64_t addressSpaceLeft = kUnlimited;
  } cases[] = {
      {"nothing at all", {}, alsa},
      {"a runtime directory with nothing", {{"XDG_RUNTIME_DIR", w}}, alsa},
      {"PulseAudio's socket", {{"XDG_RUNTIME_DIR", w + "/pulse-user"}}, pulse},
      {"PipeWire's socket alone", {{"XDG_RUNTIME_DIR", w + "/pipewire-user"}}, pipewire},
      {"both: pipewire-pulse", {{"XDG_RUNTIME_DIR", w + "/both"}}, pulse},
      {"a file, not a socket", {{"XDG_RUNTIME_DIR", w + "/file"}}, alsa},
      {"PULSE_SERVER naming a socket", {{"PULSE_SERVER", "unix:" + w + "/pulse-user/pulse/native"}}, pulse},
      {"PULSE_SERVER as a path", {{"PULSE_SERVER", w + "/pulse-user/pulse/native"}}, pulse},
      {"PULSE_SERVER naming no socket, PipeWire there",
       {{"PULSE_SERVER", "unix:" + w + "/none"}, {"XDG_RUNTIME_DIR", w + "/both"}},
       pipewire},
      {"PULSE_SERVER: the second of two", {{"PULSE_SERVER", "unix:" + w + "/none unix:" + w + "/system/native"}}, pulse},
      {"PULSE_SERVER after a machine id", {{"PULSE_SERVER", "{0123abcd}unix:" + w + "/system/native"}}, pulse},
      {"PULSE_SERVER over the network", {{"PULSE_SERVER", "tcp:sound.example:4713"}}, pulse},
      {"PULSE_RUNTIME_PATH", {{"PULSE_RUNTIME_PATH", w + "/pulse-runtime"}}, pulse},
      {"PULSE_RUNTIME_PATH without a socket wins over the runtime directory",
       {{"PULSE_RUNTIME_PATH", w}, {"XDG_RUNTIME_DIR", w + "/both"}},
       pipewire},
      {"PIPEWIRE_RUNTIME_DIR", {{"PIPEWIRE_RUNTIME_DIR", w + "/pipewire-user"}}, pipewire},
      {"PIPEWIRE_REMOTE, a name", {{"PIPEWIRE_REMOTE", "other-0"}, {"PIPEWIRE_RUNTIME_DIR", w + "/remote"}}, pipewire},
      {"PIPEWIRE_REMOTE, a path", {{"PIPEWIRE_REMOTE", w + "/remote/other-0"}}, pipewire},
      {"PIPEWIRE_REMOTE naming nothing", {{"PIPEWIRE_REMOTE", "none-0"}, {"XDG_RUNTIME_DIR", w + "/pipewire-user"}}, alsa},
      {"the system-wide server", {}, pulse, true},
      {"PipeWire's socket, 511 MiB left to map", {{"XDG_RUNTIME_DIR", w + "/pipewire-user"}}, silence, false,
       511 * kMiB},
      {"PipeWire's socket, 512 MiB left to map", {{"XDG_RUNTIME_DIR", w + "/pipewire-user"}}, pipewire, false,
       512 * kMiB},
      {"a PulseAudio server, little left to map", {{"XDG_RUNTIME_DIR", w + "/both"}}, pulse, false, 16 * kMiB},
      {"ALSA, little left to map", {}, alsa, false, 16 * kMiB},
      {"the user's SDL_AUDIODRIVER over any server",
       {{"SDL_AUDIODRIVER", "disk"}, {"XDG_RUNTIME_DIR", w + "/both"}},
       {SoundWay::Library::sdl, "disk"}},
  };
  for (const Case& c : cases) {
    // Takes the place of the process's environment, so variables set where the tests run cannot
    // change a case. An unset name gives null, as getenv does; the pointers stay valid because the
    // table outlives the call.
    const auto lookup = [&c](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    // The no-system directory is never created, so this path holds no socket.
    const std::string system = c.systemServer ? w + "/system/native" : w + "/no-system/native";
    const SoundWay way = chooseSoundWay(lookup, system, c.addressSpaceLeft);
    // A mismatch does not stop the loop; the case's description tells which one failed.
    EXPECT_EQ(way.library, c.way.library) << c.what;
    EXPECT_EQ(way.sdlDriver, c.way.sdlDriver) << c.what;
  }
}

}  // namespace
}  // namespace torva
