/*
 * Starts Xvfb as a child process and learns its display number through a pipe, which also tells
 * when the server is ready or has ended. A failure leaves display_ empty and the reason in
 * problem_.
 */
#include "support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace torva {

XvfbServer::XvfbServer(int width, int height) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    problem_ = std::string("no pipe for Xvfb: ") + std::strerror(errno);
    return;
  }
  // With the default size this gives "1600x1000x24".
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const pid_t parent = ::getpid();
  server_ = ::fork();
  if (server_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Catches a parent that died before prctl took effect, for which no death signal would come.
    if (::getppid() != parent) ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The display number goes to descriptor 3, which stays open for it.
    ::dup2(fds[1], 3);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (server_ < 0) {
    ::close(fds[0]);
    problem_ = std::string("Xvfb cannot be started: ") + std::strerror(errno);
    return;
  }
  // The parent has closed its own write end, so if Xvfb exits the read returns 0 and the loop ends
  // at once instead of waiting out the minute. The digits "12" and a newline make ":12".
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char ch = 0;
  // A generous minute: the machine may be busy.
  while (::poll(&p, 1, 60'000) == 1 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(fds[0]);
  // Without WNOHANG a server that runs but stays silent would block here.
  if (number.empty()) {
    int status = 0;
    const bool gone = ::waitpid(server_, &status, WNOHANG) == server_;
    problem_ = gone && WIFEXITED(status) && WEXITSTATUS(status) == 127
                   ? "Xvfb is not installed (tools/install-deps installs xvfb)"
                   : "Xvfb did not say which display it serves";
    return;
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  ::waitpid(server_, nullptr, 0);
}

}  // namespace torva
