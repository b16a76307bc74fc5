/*
 * Runs a private PulseAudio or PipeWire server with a mono null sink, records what the sink plays,
 * and finds stretches of sound and their pitch in samples. The constructor makes a temporary
 * directory, starts the server processes, waits until they answer and then starts a recorder that
 * writes raw floats to monitor.raw, the file that recorded and recording read. A server that does
 * not start leaves its reason in problem_. The destructor ends the recorder before the servers and
 * removes the directory last, since the processes keep their files in it.
 */
#include "support/SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace torva {
namespace {

namespace fs = std::filesystem;

// Runs `program` (found on PATH) with `args` and `environment` in a child
// that dies with this process; its output goes to `out`, its errors to `err`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& out, const std::string& err) {
  // argv and envp only point into the caller's strings, which must stay unchanged until the exec.
  // Each ends in a null pointer, because execvpe is given no lengths.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent returns at once, with -1 if the fork failed; processesAlive counts such a pid as
  // dead and stopChild ignores it.
  if (pid != 0) return pid;
  // A test that crashes must not leave its server behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent ended between the fork and the prctl, the death signal would never come; the
  // changed parent pid reveals that case.
  if (::getppid() != parent) ::_exit(1);
  const int in = ::open("/dev/null", O_RDONLY);
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Appended to, not truncated: the servers and the recorder share one server.log, from which
  // logTail takes its text.
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || o < 0 || e < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(o, 1);
  ::dup2(e, 2);
  // Descriptors inherited from the test would stay open in the server; a pipe's write end, for
  // example, would keep its reader from ever seeing the end.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  // The signal mask survives an exec, so a signal blocked in the test, SIGTERM for one, would stay
  // blocked in the server.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvpe(argv[0], argv.data(), envp.data());
  // Reached only when the exec has failed. Descriptor 2 is the log by now, so the message turns up
  // in logTail.
  const std::string message = std::string("cannot run ") + argv[0] + ": " + std::strerror(errno) + "\n";
  (void)!::write(2, message.data(), message.size());
  ::_exit(127);
}

// Reaps the child when it has ended, so true comes only once for a process; after that waitpid no
// longer knows the pid and the answer is false.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The PipeWire daemon: a null sink that is its own clock, nothing else (no
// devices, no session bus, no real-time requests).
std::string pipeWireConf(int quantum) {
  // Equal minimum and maximum pin the cycle to `quantum` frames: 2048 at 48000 Hz is about 42.7
  // ms. With 0 the settings are left out and PipeWire uses its defaults.
  std::string cycle;
  if (quantum > 0) {
    const std::string q = std::to_string(quantum);
    cycle = "    default.clock.quantum = " + q + "\n    default.clock.min-quantum = " + q +
            "\n    default.clock.max-quantum = " + q + "\n";
  }
  return R"(
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
)" + cycle + R"(    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = torva
            node.description = torva
            media.class      = Audio/Sink
            audio.rate       = 48000
            audio.channels   = 1
            audio.position   = [ MONO ]
            audio.format     = F32
            object.linger    = true
            node.driver      = true
            priority.driver  = 30000
        }
    }
]
)";
}

// Its PulseAudio server, on the socket `address`.
std::string pipeWirePulseConf(const std::string& address) {
  // The raw strings meet inside a pair of quotation marks, so the address reaches PipeWire as one
  // quoted string.
  return R"(
context.properties = { support.dbus = false }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse }
]
pulse.properties = { server.address = [ ")" +
         address + R"(" ] }
)";
}

// WirePlumber links the streams to the default sink; without a session bus
// it must not load what needs one (device reservation, portals, Bluetooth),
// and there are no devices to watch.
const char* const kWirePlumberEnable = R"(
default_access.properties["enable-flatpak-portal"] = false
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
)";

}  // namespace

// A stretch goes on across pauses of up to `silence` quiet samples. With silence = 3, loud samples
// at 0 and 4 share a stretch, while 0 and 5 make two.
std::vector<SoundStretch> soundStretches(const std::vector<float>& y, std::int64_t silence) {
  constexpr float kLoud = 0.3f * 0.25f;  // the speaker's amplitude is 0.25
  std::vector<SoundStretch> out;
  // Starts above the limit, so that a loud sample 0 opens a stretch and out.back() is valid below.
  std::int64_t quiet = silence + 1;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i);
    const bool loud = std::abs(y[i]) >= kLoud;
    if (loud && quiet > silence) out.push_back({n, n, 0});
    quiet = loud ? 0 : quiet + 1;
    if (loud) out.back().last = n;
  }
  for (auto& s : out) {
    int count = 0;
    double first = 0;
    double last = 0;
    // Counts the upward zero crossings, leaving out 50 samples at each end, where the tone starts
    // and stops. A stretch too short for this gets no crossings.
    for (std::int64_t n = s.first + 50; n < s.last - 50; ++n) {
      const float a = y[static_cast<std::size_t>(n - 1)];
      const float b = y[static_cast<std::size_t>(n)];
      if (a < 0 && b >= 0) {
        // Interpolates between the two samples: a = -0.25 and b = 0.25 put the crossing at n -
        // 0.5.
        last = static_cast<double>(n - 1) + a / (a - b);
        if (count++ == 0) first = last;
      }
    }
    // count crossings enclose count - 1 periods: three of them spanning 384 samples at 48000 Hz
    // give 2 * 48000 / 384 = 250 Hz. Fewer than two enclose no period, hence 0. Notes of different
    // pitch within one stretch give a mean.
    s.pitch = count > 1 ? (count - 1) * static_cast<double>(SoundServer::kRate) / (last - first) : 0;
  }
  return out;
}

SoundServer::SoundServer(SoundServerOptions options) : options_(options) {
  std::string pattern = (fs::temp_directory_path() / "torva-sound-XXXXXX").string();
  // mkdtemp writes the chosen name into `pattern` itself. On failure directory_ stays empty, and
  // the destructor then removes nothing.
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem_ = "cannot make a runtime directory";
    return;
  }
  directory_ = pattern;
  // Parents come before their subdirectories, as create_directory makes only one level.
  for (const char* sub : {"runtime", "state", "config", "config/wireplumber", "config/wireplumber/main.lua.d"}) {
    fs::create_directory(fs::path(directory_) / sub);
  }
  const std::string socket = directory_ + "/native";
  // Where the bare socket path is needed, substr(5) cuts the "unix:" off again; the two must
  // change together.
  address_ = "unix:" + socket;
  const char* path = std::getenv("PATH");
  // Everything the servers read or write lies in the private directory.
  const std::vector<std::string> environment = {
      std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
      "HOME=" + directory_,
      "XDG_RUNTIME_DIR=" + directory_,
      "XDG_CONFIG_HOME=" + directory_ + "/config",
      "XDG_STATE_HOME=" + directory_ + "/state",
      "PULSE_RUNTIME_PATH=" + directory_ + "/runtime",
      "PULSE_STATE_PATH=" + directory_ + "/state",
      "PIPEWIRE_RUNTIME_DIR=" + directory_,
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory_ + "/no-bus",
  };
  // Clients get the servers' environment plus the address of this server; the servers themselves
  // are started without PULSE_SERVER.
  clientEnvironment_ = environment;
  clientEnvironment_.push_back("PULSE_SERVER=" + address_);
  if (options_.kind == SoundServerKind::pulseAudio) {
    startPulseAudio(environment);
  } else {
    startPipeWire(environment);
  }
  // The recorder is a client of the server, so it comes last, and not at all when the servers are
  // not running.
  if (running() && options_.record) startRecorder(environment);
}

SoundServer::~SoundServer() {
  // A stopped process does not act on SIGTERM until it is continued; without this, stopChild would
  // wait in vain and then kill it.
  resume();
  stopChild(recorder_);
  // In reverse order of starting, so that the PipeWire daemon outlives the processes connected to
  // it.
  for (auto it = servers_.rbegin(); it != servers_.rend(); ++it) stopChild(*it);
  if (!directory_.empty()) {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
}

// Each kind's server is started by the first call that asks for it and then kept until the process
// exits, so all callers share one recording; they need recorded() as a starting point to tell
// their own sound from earlier sound.
SoundServer& SoundServer::shared(SoundServerKind kind) {
  if (kind == SoundServerKind::pipeWire) {
    static SoundServer server({SoundServerKind::pipeWire, true, 10, 2048});
    return server;
  }
  static SoundServer server({SoundServerKind::pulseAudio, true, 10, 0});
  return server;
}

const char* SoundServer::kindName() const {
  return options_.kind == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire";
}

void SoundServer::startPulseAudio(const std::vector<std::string>& environment) {
  const std::string socket = address_.substr(5);
  // -n skips the default start-up script, so only the modules loaded here are set up;
  // --exit-idle-time=-1 keeps the server up while no client is connected.
  servers_.push_back(spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--system=false",
                            "--exit-idle-time=-1", "--no-cpu-limit", "--realtime=no", "--high-priority=no",
                            "--log-target=stderr", "--log-level=error",
                            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                            "--load=module-null-sink sink_name=torva rate=48000 format=float32le channels=1"},
                           environment, directory_ + "/server.out", directory_ + "/server.log"));
  if (!waitFor(&SoundServer::serverAnswers, 10)) problem_ = "PulseAudio did not start: " + logTail();
}

// Starts the daemon first and waits for its socket, because WirePlumber and the PulseAudio server
// both connect to it. All the configuration files are written before the process that reads them
// starts.
void SoundServer::startPipeWire(const std::vector<std::string>& environment) {
  writeFile(directory_ + "/pipewire.conf", pipeWireConf(options_.quantum));
  writeFile(directory_ + "/pipewire-pulse.conf", pipeWirePulseConf(address_));
  // WirePlumber's configuration as installed, less the Bluetooth part (it
  // needs a session bus); its main part enables only what is written here.
  std::ifstream installed("/usr/share/wireplumber/wireplumber.conf");
  std::stringstream text;
  text << installed.rdbuf();
  std::string conf = text.str();
  const std::string bluetooth = "{ name = bluetooth.lua, type = config/lua }";
  // Without this exact entry in the installed file, the text is copied unchanged.
  if (const std::size_t at = conf.find(bluetooth); at != std::string::npos) conf.erase(at, bluetooth.size());
  writeFile(directory_ + "/config/wireplumber/wireplumber.conf", conf);
  writeFile(directory_ + "/config/wireplumber/main.lua.d/90-enable-all.lua", kWirePlumberEnable);

  const std::string log = directory_ + "/server.log";
  servers_.push_back(
      spawn({"pipewire", "-c", directory_ + "/pipewire.conf"}, environment, directory_ + "/pw.out", log));
  const std::string core = directory_ + "/pipewire-0";
  // Looks for the daemon's socket file for up to 500 * 20 ms = 10 seconds, and gives up early if
  // the daemon, the first of servers_, has ended.
  const auto coreListens = [&] {
    for (int i = 0; i < 500; ++i) {
      struct stat status {};
      if (::stat(core.c_str(), &status) == 0) return true;
      if (exited(servers_.front())) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  if (!coreListens()) {
    problem_ = "PipeWire did not start: " + logTail();
    return;
  }
  servers_.push_back(spawn({"wireplumber"}, environment, directory_ + "/wp.out", log));
  servers_.push_back(
      spawn({"pipewire", "-c", directory_ + "/pipewire-pulse.conf"}, environment, directory_ + "/pwp.out", log));
  // An answering socket is not enough: until WirePlumber has made the sink the default, a client's
  // stream might not be linked to it.
  if (!waitFor(&SoundServer::serverAnswers, 10) || !waitFor(&SoundServer::sinkExists, 10)) {
    problem_ = "PipeWire's PulseAudio server did not start: " + logTail();
  }
}

void SoundServer::startRecorder(const std::vector<std::string>& environment) {
  std::vector<std::string> client = environment;
  client.push_back("PULSE_SERVER=" + address_);
  // Records the sink's monitor in the sink's own rate, format and channel count, without a file
  // header, so that the size of monitor.raw alone tells the number of samples.
  recorder_ = spawn({"parec", "--device=torva.monitor", "--format=float32le", "--rate=48000", "--channels=1",
                     "--raw", "--latency-msec=" + std::to_string(options_.recorderMilliseconds)},
                    client, directory_ + "/monitor.raw", directory_ + "/server.log");
  // Waits for samples in the file, not just for a live process, so that sound played after the
  // constructor is not missed.
  if (!waitFor(&SoundServer::recordingFlows, 10)) {
    problem_ = "the recorder of the sound server's monitor did not start: " + logTail();
  }
}

// False as soon as one server has ended or was never forked. A server halted by pause() still
// counts as alive, since waitpid reports stops only when asked to.
bool SoundServer::processesAlive() const {
  for (const pid_t pid : servers_) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    int status = 0;
    // An ended child that has not been reaped still accepts signal 0, so kill alone would call it
    // alive.
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
  }
  return true;
}

// Polls `ready` every 20 ms. Gives up before the time is over when a server or the recorder has
// ended, so that a failed start is reported at once.
bool SoundServer::waitFor(bool (SoundServer::*ready)() const, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if ((this->*ready)()) return true;
    if (!processesAlive() || (recorder_ > 0 && exited(recorder_))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Only connects and closes again: success shows that something listens on the socket, not that a
// sink is there yet.
bool SoundServer::serverAnswers() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::string path = address_.substr(5);
  // One byte less than the array, which was zeroed above, so the path stays terminated.
  std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
  ::close(fd);
  return answers;
}

bool SoundServer::sinkExists() const {
  // pactl through the server, as a client would find the sink: the session
  // manager has made it the default.
  std::string command = "env -i";
  // env -i starts from nothing, so pactl sees only the client's variables and cannot reach a
  // server named in the test's own environment.
  for (const auto& e : clientEnvironment_) command += " '" + e + "'";
  command += " pactl get-default-sink 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
  if (!out) return false;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, out.get()) != nullptr;
  // Compares only the beginning, because fgets leaves the newline in the line.
  return read && std::string(line).rfind("torva", 0) == 0;
}

// A tenth of a second of samples, 4800 at 48000 Hz.
bool SoundServer::recordingFlows() const { return recorded() >= kRate / 10; }

std::vector<pid_t> SoundServer::serverProcesses() const { return servers_; }

void SoundServer::pause() {
  for (const pid_t pid : servers_) ::kill(pid, SIGSTOP);
}

void SoundServer::resume() {
  for (const pid_t pid : servers_) {
    if (pid > 0) ::kill(pid, SIGCONT);
  }
}

// Samples so far, with a partly written last one left out; 0 while there is no file.
std::size_t SoundServer::recorded() const {
  struct stat info {};
  if (::stat((directory_ + "/monitor.raw").c_str(), &info) != 0) return 0;
  return static_cast<std::size_t>(info.st_size) / sizeof(float);
}

// `from` counts samples, as recorded() returns them. The sleep comes first, so that sound still on
// its way through the server and the recorder can reach the file.
std::vector<float> SoundServer::recording(std::size_t from, double settleSeconds) const {
  std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
  std::ifstream in(directory_ + "/monitor.raw", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from * sizeof(float)));
  std::vector<float> samples;
  // An incomplete float at the end fails the read and is dropped; a `from` beyond the end gives an
  // empty result.
  for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) samples.push_back(v);
  return samples;
}

// Allows 150 * 20 ms = 3 seconds for an orderly end before SIGKILL. The pid becomes -1 afterwards,
// so a second call does nothing.
void SoundServer::stopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 150 && !exited(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Once exited() has reaped the child its pid is gone and this fails; success means it is still
  // there and has to be killed and reaped.
  if (::kill(pid, 0) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// At most the last 600 bytes, where the reason for a failed start is most likely to be; empty if
// there is no log.
std::string SoundServer::logTail() const {
  std::ifstream in(directory_ + "/server.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

}  // namespace torva
