/*
 * Starts weston as a child process inside a given X server and returns from the constructor only
 * when it is ready for clients or has failed. Failure is reported through problem_, not by an
 * exception, so a caller must check running() first. The X server has to outlive this object,
 * since weston draws into one of its windows.
 */
#include "support/WestonServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace torva {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfig =
    "[core]\nidle-time=0\n"
    "[shell]\nstartup-animation=none\nanimation=none\nclose-animation=none\nfocus-animation=none\n";
// A generous minute: the machine may be busy.
constexpr auto kStartLimit = std::chrono::seconds(60);

}  // namespace

WestonServer::WestonServer(const XvfbServer& x, int width, int height) {
  if (!x.running()) {
    problem_ = x.problem();
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "torva-weston-XXXXXX").string();
  // mkdtemp replaces the X's in pattern itself; runtime_ is set only after it succeeds, so after a
  // failure the destructor has no directory to remove.
  if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700, as a runtime directory must be
    problem_ = "no runtime directory for weston";
    return;
  }
  runtime_ = pattern;
  const fs::path config = runtime_ / "weston.ini";
  std::ofstream(config) << kConfig;
  const fs::path log = runtime_ / "weston.log";
  const std::vector<std::string> args = {"weston",
                                         "--backend=x11-backend.so",
                                         "--use-pixman",
                                         std::string("--socket=") + kSocket,
                                         "--width=" + std::to_string(width),
                                         "--height=" + std::to_string(height),
                                         "--config=" + config.string(),
                                         "--idle-time=0",
                                         "--log=" + log.string()};
  const pid_t parent = ::getpid();
  server_ = ::fork();
  if (server_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; if it died between fork and
    // prctl, the parent's number has already changed and the child leaves here.
    if (::getppid() != parent) ::_exit(1);
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // A blocked signal stays blocked across exec, and the destructor's SIGTERM must get through or
    // its waitpid would not return.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp("weston", argv.data());
    ::_exit(127);
  }
  if (server_ < 0) {
    problem_ = "weston cannot be started";
    return;
  }
  // Ready once its socket is there and its shell is loaded (it then starts
  // the shell's own client).
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // This call reaps the child, so its number may be reused; -1 keeps the destructor from
    // signalling a stranger. Status 127 is the child's own _exit after a failed execvp.
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      problem_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                     ? "weston is not installed (tools/install-deps installs weston)"
                     : "weston ended at its start";
      return;
    }
    // The log is read afresh on each pass, 20 ms apart; while it is missing or empty the text is
    // just empty.
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    if (fs::exists(runtime_ / kSocket) && text.str().find("weston-desktop-shell") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  problem_ = "weston did not start";
}

WestonServer::~WestonServer() {
  // Weston is waited for before its directory goes, so it no longer uses the files there.
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
  std::error_code ignored;
  if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
}

}  // namespace torva
