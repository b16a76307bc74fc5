// A library the tests preload (LD_PRELOAD) into the built program, to stand
// for what other code in the process may do. Each behaviour is chosen by an
// environment variable; without them the library does nothing.
//
//   TORVA_TEST_NOISE=NAME      a thread of its own waits for the file NAME
//                              in the current directory, then writes lines
//                              to the descriptors of TORVA_TEST_NOISE_FDS
//                              (default "2,1"), as a library's warnings, and
//                              creates NAME.done
//   TORVA_TEST_FAIL_EVENTFD=1  every eventfd() fails with EMFILE, as when the
//                              process has no descriptor left
//   TORVA_TEST_RAISE_AT_EXIT=  has another process send these signals
//     N,M                      (numbers, comma separated) at the very end of
//                              the process, after main has returned, as a
//                              Ctrl+C or a kill that comes while the program
//                              exits

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<int> numbers(const char* list) {
  std::vector<int> result;
  while (list != nullptr && *list != '\0') {
    char* end = nullptr;
    const long n = std::strtol(list, &end, 10);
    if (end == list) break;
    result.push_back(static_cast<int>(n));
    list = *end == ',' ? end + 1 : end;
  }
  return result;
}

void say(int fd, const std::string& text) {
  const ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

void* makeNoise(void* trigger) {
  // A library's thread takes no signal meant for the program.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  const std::string name = static_cast<const char*>(trigger);
  struct stat status {};
  while (::stat(name.c_str(), &status) != 0) ::usleep(5000);
  std::vector<int> fds = numbers(std::getenv("TORVA_TEST_NOISE_FDS"));
  if (fds.empty()) fds = {2, 1};
  for (const int fd : fds) {
    const std::string stream = fd == 1 ? "standard output" : "standard error";
    say(fd, "noise on " + stream + ", line 1\n");
    say(fd, "noise on " + stream + ", line 2\n");
  }
  const int done = ::open((name + ".done").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (done >= 0) ::close(done);
  return nullptr;
}

// Plain data: nothing of it is destroyed before the handler runs.
int gRaiseAtExit[8];
int gRaiseCount = 0;

// Sent by another process, as a kill from outside: the parent waits until
// they are all sent, so that they arrive before it goes on.
void raiseAtExit() {
  const pid_t sender = ::fork();
  if (sender == 0) {
    for (int i = 0; i < gRaiseCount; ++i) ::kill(::getppid(), gRaiseAtExit[i]);
    ::_exit(0);
  }
  if (sender > 0) {
    while (::waitpid(sender, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

__attribute__((constructor)) void start() {
  if (const char* trigger = std::getenv("TORVA_TEST_NOISE")) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, makeNoise, const_cast<char*>(trigger)) == 0) {
      pthread_detach(thread);
    }
  }
  for (const int s : numbers(std::getenv("TORVA_TEST_RAISE_AT_EXIT"))) {
    if (gRaiseCount < 8) gRaiseAtExit[gRaiseCount++] = s;
  }
  // Registered before main runs, so it runs after everything main registers.
  if (gRaiseCount > 0) std::atexit(raiseAtExit);
}

}  // namespace

extern "C" int eventfd(unsigned int initial, int flags) {
  const char* fail = std::getenv("TORVA_TEST_FAIL_EVENTFD");
  if (fail != nullptr && std::strcmp(fail, "1") == 0) {
    errno = EMFILE;
    return -1;
  }
  using Real = int (*)(unsigned int, int);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "eventfd"));
  return real != nullptr ? real(initial, flags) : -1;
}
