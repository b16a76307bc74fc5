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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace torva {
namespace {

namespace fs = std::filesystem;

// Runs `program` (found on PATH) with `args` and `environment` in a child
// that dies with this process; its output goes to `out`, its errors to `err`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& out, const std::string& err) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // A test that crashes must not leave its server behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  const int in = ::open("/dev/null", O_RDONLY);
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || o < 0 || e < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(o, 1);
  ::dup2(e, 2);
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvpe(argv[0], argv.data(), envp.data());
  const std::string message = std::string("cannot run ") + argv[0] + ": " + std::strerror(errno) + "\n";
  (void)!::write(2, message.data(), message.size());
  ::_exit(127);
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::vector<SoundStretch> soundStretches(const std::vector<float>& y) {
  constexpr float kLoud = 0.3f * 0.25f;   // the speaker's amplitude is 0.25
  constexpr std::int64_t kSilence = 500;  // samples: 48 Hz and up
  std::vector<SoundStretch> out;
  std::int64_t quiet = kSilence + 1;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i);
    const bool loud = std::abs(y[i]) >= kLoud;
    if (loud && quiet > kSilence) out.push_back({n, n, 0});
    quiet = loud ? 0 : quiet + 1;
    if (loud) out.back().last = n;
  }
  for (auto& s : out) {
    int count = 0;
    double first = 0;
    double last = 0;
    for (std::int64_t n = s.first + 50; n < s.last - 50; ++n) {
      const float a = y[static_cast<std::size_t>(n - 1)];
      const float b = y[static_cast<std::size_t>(n)];
      if (a < 0 && b >= 0) {
        last = static_cast<double>(n - 1) + a / (a - b);
        if (count++ == 0) first = last;
      }
    }
    s.pitch = count > 1 ? (count - 1) * static_cast<double>(SoundServer::kRate) / (last - first) : 0;
  }
  return out;
}

SoundServer::SoundServer() { start(); }

SoundServer::~SoundServer() {
  stopChild(recorder_);
  stopChild(server_);
  if (!directory_.empty()) {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
}

SoundServer& SoundServer::shared() {
  static SoundServer server;
  return server;
}

void SoundServer::start() {
  std::string pattern = (fs::temp_directory_path() / "torva-sound-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem_ = "cannot make a runtime directory";
    return;
  }
  directory_ = pattern;
  for (const char* sub : {"runtime", "state", "config"}) fs::create_directory(fs::path(directory_) / sub);
  const std::string socket = directory_ + "/native";
  address_ = "unix:" + socket;
  const char* path = std::getenv("PATH");
  const std::string searchPath = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
  // Everything the server reads or writes lies in the private directory.
  const std::vector<std::string> environment = {
      searchPath,
      "HOME=" + directory_,
      "XDG_RUNTIME_DIR=" + directory_,
      "XDG_CONFIG_HOME=" + directory_ + "/config",
      "PULSE_RUNTIME_PATH=" + directory_ + "/runtime",
      "PULSE_STATE_PATH=" + directory_ + "/state",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory_ + "/no-bus",
  };
  server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--system=false",
                   "--exit-idle-time=-1", "--no-cpu-limit", "--realtime=no", "--high-priority=no",
                   "--log-target=stderr", "--log-level=error",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                   "--load=module-null-sink sink_name=torva rate=48000 format=float32le channels=1"},
                  environment, directory_ + "/server.out", directory_ + "/server.log");
  if (server_ < 0 || !waitFor(&SoundServer::serverAnswers, 10)) {
    problem_ = "the sound server did not start: " + logTail();
    return;
  }
  std::vector<std::string> client = environment;
  client.push_back("PULSE_SERVER=" + address_);
  recorder_ = spawn({"parec", "--device=torva.monitor", "--format=float32le", "--rate=48000", "--channels=1",
                     "--raw", "--latency-msec=10"},
                    client, directory_ + "/monitor.raw", directory_ + "/server.log");
  if (recorder_ < 0 || !waitFor(&SoundServer::recordingFlows, 10)) {
    problem_ = "the recorder of the sound server's monitor did not start: " + logTail();
  }
}

bool SoundServer::waitFor(bool (SoundServer::*ready)() const, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if ((this->*ready)()) return true;
    if (exited(server_) || (recorder_ > 0 && exited(recorder_))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool SoundServer::serverAnswers() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::string path = address_.substr(5);
  std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
  const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
  ::close(fd);
  return answers;
}

bool SoundServer::recordingFlows() const { return recorded() >= kRate / 10; }

std::size_t SoundServer::recorded() const {
  struct stat info {};
  if (::stat((directory_ + "/monitor.raw").c_str(), &info) != 0) return 0;
  return static_cast<std::size_t>(info.st_size) / sizeof(float);
}

std::vector<float> SoundServer::recording(std::size_t from, double settleSeconds) const {
  std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
  std::ifstream in(directory_ + "/monitor.raw", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from * sizeof(float)));
  std::vector<float> samples;
  for (float v; in.read(reinterpret_cast<char*>(&v), sizeof v);) samples.push_back(v);
  return samples;
}

void SoundServer::stopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 150 && !exited(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (::kill(pid, 0) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

std::string SoundServer::logTail() const {
  std::ifstream in(directory_ + "/server.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

}  // namespace torva
