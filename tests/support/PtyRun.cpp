/*
 * Runs a program on a pseudo-terminal and lets a test type to it, collect its output and follow
 * its stops and its end. The constructor forks a session leader, which forks the program, so that
 * job control works as under a shell. The leader sends the pid and then raw wait statuses up one
 * pipe, and takes foreground and background commands from another. On the test's side typed bytes,
 * output and statuses move only while a pump or wait method runs pumpOnce(). The destructor kills
 * a program not yet known to have ended and reaps the leader.
 */
#include "support/PtyRun.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace torva {
namespace {

using Clock = std::chrono::steady_clock;

// Carries on after short writes and EINTR; on another error it drops the rest without telling the
// caller.
void writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The program's side: its own process group in the foreground of the
// terminal, default signal handling, the chosen standard input, the
// terminal as standard output and error. Never returns.
[[noreturn]] void startProgram(const PtyRunOptions& options, int slave, int inputRead) {
  if (options.leadsItsSession) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
  } else {
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(slave, ::getpid());
  }
  // Ignored signals stay ignored across execve, and the leader ignores SIGHUP and SIGTTOU. This
  // must follow tcsetpgrp above, which from a background group would stop the process if SIGTTOU
  // were at its default.
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  if (options.hangUpIgnored) ::signal(SIGHUP, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  switch (options.input) {
    case PtyRunOptions::Input::terminal:
      ::dup2(slave, 0);
      break;
    case PtyRunOptions::Input::file: {
      // Opened before the chdir below, so a relative inputFile counts from the test's directory,
      // while a relative outputFile or program counts from options.directory.
      const int fd = ::open(options.inputFile.c_str(), O_RDONLY);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 0);
      break;
    }
    case PtyRunOptions::Input::pipe:
      ::dup2(inputRead, 0);
      break;
    case PtyRunOptions::Input::closed:
      ::close(0);
      break;
  }
  ::dup2(slave, 1);
  ::dup2(slave, 2);
  // Runs after the standard descriptors are in place, since it also closes the originals of slave
  // and inputRead.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  if (::chdir(options.directory.c_str()) != 0) ::_exit(126);
  // With the read end closed, each write to standard output or error raises SIGPIPE, or fails with
  // EPIPE if the program ignores it.
  if (options.outputToDeadPipe) {
    int dead[2];
    if (::pipe(dead) != 0) ::_exit(126);
    ::close(dead[0]);
    ::dup2(dead[1], 1);
    ::dup2(dead[1], 2);
    ::close(dead[1]);
  } else if (!options.outputFile.empty()) {
    const int fd = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
    ::close(fd);
  }
  // A signal that dumps core leaves no file behind in the test's directory.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // Zero is a real limit here; only a negative value means none.
  if (options.fileSizeLimit >= 0) {
    const auto limit = static_cast<rlim_t>(options.fileSizeLimit);
    const rlimit size{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(126);
  }
  // The groups go first: after setuid the process no longer has the right to change them.
  if (options.asNobody) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
  }

  const std::string term = "TERM=" + options.term;
  const std::string home = "HOME=" + options.directory;
  // The environment is built from nothing, so the test's own variables don't leak in. The vector
  // holds bare pointers, so term and home must live until execve.
  std::vector<char*> env = {const_cast<char*>(term.c_str()), const_cast<char*>(home.c_str()),
                            const_cast<char*>("LC_ALL=C.UTF-8"),
                            const_cast<char*>("PATH=/usr/bin:/bin")};
  for (const auto& variable : options.environment) env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  if (options.addressSpaceLimit > 0) {
    const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  char* argv[] = {const_cast<char*>(options.program.c_str()), nullptr};
  ::execve(options.program.c_str(), argv, env.data());
  ::_exit(127);
}

}  // namespace

// Returns once the leader has reported the program's pid, which may be before its execve. A failed
// setup step or execve therefore does not throw: it shows up later as exit code 126 or 127.
PtyRun::PtyRun(const PtyRunOptions& options) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  ::tcgetattr(slave_, &before_);

  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int command[2];
  if (::pipe2(command, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int input[2] = {-1, -1};
  if (options.input == PtyRunOptions::Input::pipe && ::pipe2(input, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }

  leader_ = ::fork();
  if (leader_ < 0) throw std::runtime_error("fork");
  if (leader_ == 0) {
    // The session leader: owns the terminal, starts the program in its
    // own process group and reports its pid and every change of its state.
    ::close(master_);
    ::close(status[0]);
    ::close(command[1]);
    // As long as any process holds this write end, closeInput() can't give the program an end of
    // file.
    if (input[1] >= 0) ::close(input[1]);
    ::setsid();
    // A program that leads its own session takes the terminal itself.
    if (!options.leadsItsSession) ::ioctl(slave_, TIOCSCTTY, 0);
    // A hang-up of the terminal must not end the reporter before the program;
    // giving the terminal's foreground away must not stop it.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t child = ::fork();
    if (child == 0) startProgram(options, slave_, input[0]);
    if (input[0] >= 0) ::close(input[0]);
    const int pid = static_cast<int>(child);
    writeAll(status[1], &pid, sizeof pid);
    if (child < 0) ::_exit(1);
    for (;;) {
      pollfd p{command[0], POLLIN, 0};
      // The 5 ms wait for a command also paces the waitpid below. After either command the
      // program's whole group gets SIGCONT, so a stopped program resumes in its new place.
      if (::poll(&p, 1, 5) > 0) {
        char c = 0;
        if (::read(command[0], &c, 1) == 1) {
          ::tcsetpgrp(slave_, c == 'f' ? child : ::getpgrp());
          ::kill(-child, SIGCONT);
        }
      }
      int st = 0;
      // WNOHANG keeps the loop free to serve commands; the other two flags make stops and
      // continues visible, not just the end.
      const pid_t r = ::waitpid(child, &st, WNOHANG | WUNTRACED | WCONTINUED);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ::_exit(1);
      if (r == 0) continue;
      writeAll(status[1], &st, sizeof st);
      if (WIFEXITED(st) || WIFSIGNALED(st)) ::_exit(0);
    }
  }

  ::close(status[1]);
  ::close(command[0]);
  command_ = command[1];
  status_ = status[0];
  if (input[0] >= 0) ::close(input[0]);
  inputWrite_ = input[1];
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  int pid = -1;
  std::size_t got = 0;
  // The pid comes first on the pipe, before any status. The descriptor is still blocking here, and
  // an end of file means that the leader died without reporting; it becomes non-blocking
  // afterwards so that readStatus() can drain it.
  while (got < sizeof pid) {
    const ssize_t n = ::read(status_, reinterpret_cast<char*>(&pid) + got, sizeof pid - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the program could not be started");
    got += static_cast<std::size_t>(n);
  }
  if (pid <= 0) throw std::runtime_error("fork");
  child_ = pid;
  ::fcntl(status_, F_SETFL, ::fcntl(status_, F_GETFL) | O_NONBLOCK);
}

PtyRun::~PtyRun() {
  if (!exit_) {
    ::kill(child_, SIGKILL);
    ::kill(child_, SIGCONT);
  }
  closeInput();
  int st = 0;
  // The leader exits once it has collected the program's end. The status pipe stays open until
  // then, so its last report doesn't hit a closed pipe.
  while (::waitpid(leader_, &st, 0) < 0 && errno == EINTR) {
  }
  ::close(status_);
  ::close(command_);
  if (master_ >= 0) ::close(master_);
  ::close(slave_);
}

// Only queues the bytes; pumpOnce() sends them as the terminal takes them.
void PtyRun::type(std::string_view bytes) { pending_.append(bytes); }

void PtyRun::writeInput(std::string_view bytes) {
  if (inputWrite_ >= 0) writeAll(inputWrite_, bytes.data(), bytes.size());
}

void PtyRun::closeInput() {
  if (inputWrite_ >= 0) ::close(inputWrite_);
  inputWrite_ = -1;
}

void PtyRun::signal(int signalNumber) const { ::kill(child_, signalNumber); }

void PtyRun::background() { writeAll(command_, "b", 1); }

void PtyRun::foreground() { writeAll(command_, "f", 1); }

void PtyRun::resize(int rows, int columns) const {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyRun::hangUp() {
  if (master_ >= 0) ::close(master_);
  // poll skips a negative descriptor, so pumping goes on for statuses alone, and the destructor
  // won't close it twice.
  master_ = -1;
  pending_.clear();
}

void PtyRun::readStatus() {
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(status_, buffer, sizeof buffer);
    if (n <= 0) break;
    statusBytes_.append(buffer, static_cast<std::size_t>(n));
  }
  // Takes whole ints only; a partial one stays in statusBytes_ for the next call. On Linux an exit
  // with code 3 arrives as 768 (3 << 8), and a death by SIGKILL as 9.
  while (statusBytes_.size() >= sizeof(int)) {
    int st = 0;
    std::memcpy(&st, statusBytes_.data(), sizeof st);
    statusBytes_.erase(0, sizeof st);
    if (WIFSTOPPED(st)) {
      state_ = State::stopped;
      // Cleared at each stop, so waitForContinue() can't be satisfied by a continue from before
      // it.
      continued_ = false;
    } else if (WIFCONTINUED(st)) {
      state_ = State::running;
      continued_ = true;
    } else if (WIFEXITED(st)) {
      state_ = State::ended;
      exit_ = PtyExit{true, WEXITSTATUS(st), 0};
    } else if (WIFSIGNALED(st)) {
      state_ = State::ended;
      exit_ = PtyExit{false, 0, WTERMSIG(st)};
    }
  }
}

void PtyRun::pumpOnce(int timeoutMs) {
  // POLLOUT is asked for only with bytes to send; a terminal is nearly always writable, and poll
  // would otherwise return at once.
  pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0},
                   {status_, POLLIN, 0}};
  const int r = ::poll(fds, 2, timeoutMs);
  if (r < 0) return;
  if (fds[0].revents & POLLIN) {
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
      const std::string_view chunk(buffer, static_cast<std::size_t>(n));
      output_.append(chunk);
      if (observer_) observer_(chunk);
    }
  }
  if ((fds[0].revents & POLLOUT) && !pending_.empty()) {
    const ssize_t n = ::write(master_, pending_.data(), std::min<std::size_t>(pending_.size(), 4096));
    if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
  }
  if (fds[1].revents) readStatus();
}

// Tests the condition before the first pump and again at the deadline, so even zero seconds gives
// it a chance. Each pump waits 20 ms at most, which bounds how late a condition that depends on
// something else is noticed.
bool PtyRun::pumpUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  for (;;) {
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return done();
    pumpOnce(static_cast<int>(std::min<long long>(left.count(), 20)));
  }
}

void PtyRun::pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

// Quiet means a whole window without output and with all typed bytes sent. The limit is checked
// only between windows: with quiet 0.3 and limit 1.0, a program that keeps writing gets false
// after about 1.2 seconds.
bool PtyRun::pumpUntilQuiet(double quiet, double limit) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limit));
  for (;;) {
    const std::size_t before = output_.size();
    pumpFor(quiet);
    if (output_.size() == before && pending_.empty()) return true;
    if (Clock::now() >= deadline) return false;
  }
}

// Empty if the program is still running when the time is up.
std::optional<PtyExit> PtyRun::waitForExit(double seconds) {
  pumpUntil([this] { return exit_.has_value(); }, seconds);
  // What the program wrote last may still be in the terminal.
  if (exit_) pumpFor(0.05);
  return exit_;
}

bool PtyRun::waitForStop(double seconds) {
  return pumpUntil([this] { return state_ == State::stopped; }, seconds);
}

bool PtyRun::waitForContinue(double seconds) {
  return pumpUntil([this] { return state_ != State::stopped && continued_; }, seconds);
}

// Takes the bytes out of the terminal, so a second call doesn't see them again.
std::string PtyRun::unreadInput() const {
  std::string got;
  pollfd p{slave_, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    // The flags belong to the open terminal that the program inherited, so O_NONBLOCK is set just
    // for this read; left on, it would change the program's own reads.
    const int flags = ::fcntl(slave_, F_GETFL);
    ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    char buffer[256];
    const ssize_t n = ::read(slave_, buffer, sizeof buffer);
    ::fcntl(slave_, F_SETFL, flags);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

termios PtyRun::modes() const {
  termios t{};
  ::tcgetattr(master_ >= 0 ? master_ : slave_, &t);
  return t;
}

// Compares field by field, because padding in the struct need not match.
bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describeModes(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
    << " lflag " << t.c_lflag << " cc";
  // Still in hex, so 127 prints as 7f; without the cast each value would print as a character.
  for (const cc_t c : t.c_cc) s << ' ' << static_cast<int>(c);
  return s.str();
}

}  // namespace torva
