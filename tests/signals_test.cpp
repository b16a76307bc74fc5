// The signal handlers, each run in a forked child so that the test program's
// own dispositions stay as they are. The child reports failed checks and what
// its hooks did through a pipe; no terminal is needed.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/posix/Signals.h"

namespace torva {
namespace {

// Only the child sets this, after the fork, so in the parent it stays -1.
int gReportFd = -1;
// These counters start at zero in each child: fork copies the parent's memory, and the parent
// installs no handlers that could raise them. They are atomic because hooks change them from
// inside a signal handler while the body reads them.
std::atomic<int> gBreaks{0};
std::atomic<int> gWakes{0};
std::atomic<int> gReleases{0};
std::atomic<int> gResumes{0};
// Kernel thread id of the thread that last ran the breakKey hook, to be compared with the main
// thread's.
std::atomic<long> gHookThread{0};

// Async-signal-safe: a note into the pipe.
void note(const char* text) {
  const ssize_t ignored = write(gReportFd, text, std::strlen(text));
  (void)ignored;
}

// Expectations of the test framework would be lost with the child, so a failed check travels as
// text: the child still exits with 0, and the parent fails because the notes differ from the
// string it expects. It allocates a string, so it belongs in a child's ordinary code and not in a
// hook.
void childFailed(int line, const char* what) {
  const std::string text = "line " + std::to_string(line) + ": " + what + "\n";
  note(text.c_str());
}

// The condition is evaluated once, which matters for the take... calls that clear what they
// return. A failed check does not stop the body, so one child can report several.
#define CHILD_CHECK(condition) \
  do {                         \
    if (!(condition)) childFailed(__LINE__, #condition); \
  } while (0)

// breakKey and wake only count, so a test that raises SIGINT or SIGWINCH still expects empty
// notes. The terminal hooks also write, which puts their order on record.
SignalHooks recordingHooks() {
  SignalHooks hooks;
  hooks.breakKey = [] {
    ++gBreaks;
    gHookThread = syscall(SYS_gettid);
  };
  hooks.wake = [] { ++gWakes; };
  hooks.releaseTerminal = [] {
    ++gReleases;
    note("released\n");
  };
  hooks.resumeTerminal = [] {
    ++gResumes;
    note("resumed\n");
  };
  // A note and no counter: the process dies after this hook and its memory goes with it, but what
  // is in the pipe can still be read by the parent.
  hooks.emergencyRestore = [] { note("restored\n"); };
  return hooks;
}

struct ChildResult {
  // The raw status from waitpid, to be taken apart with WIFEXITED, WIFSIGNALED and their kin.
  int status = 0;
  std::string notes;  // failed checks and the hooks' notes, in order
};

// Runs `body` in a forked child, which then exits with 0. `whileRunning`
// runs in the parent with the child's id before it is waited for.
ChildResult inChild(const std::function<void()>& body,
                    const std::function<void(pid_t)>& whileRunning = {}) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(fds[0]);
    gReportFd = fds[1];
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the faults below leave no core files
    setpgid(0, 0);                    // a group of its own that a stop can stop
    body();
    // Not exit(): that would run the exit handlers and flush the output buffers copied from the
    // parent, printing the test program's pending output twice.
    _exit(0);
  }
  // The parent's copy of the write end has to go first. While it is open, read never reports the
  // end of the pipe and the loop below would hang.
  close(fds[1]);
  // This comes before the reading because a stopped child keeps its write end open: the loop below
  // would wait for a child that nobody continues.
  if (whileRunning) whileRunning(pid);
  ChildResult result;
  char buffer[256];
  for (;;) {
    // Reading ends at 0, when the child's end has closed with its exit or death. An interrupted
    // read is tried again, so notes are not cut short.
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.notes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Shows only that the body ran to its end; failed checks are found in the notes, which each caller
// compares as well.
void expectCleanExit(const ChildResult& result) {
  EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << "status " << result.status;
}

TEST(SignalsTest, EachSignalSetsItsFlagsAndCallsItsHooks) {
  // The expected counts and flags after one signal. SIGCONT, for example, gives one resume and a
  // redraw request, but no break, termination or size change. Each case has a child of its own, so
  // nothing carries over.
  struct Case {
    int signal;
    int breaks;
    int resumes;
    int termination;
    bool redraw;
    bool resize;
  } cases[] = {
      {SIGINT, 1, 0, 0, false, false},        {SIGTERM, 0, 0, SIGTERM, false, false},
      {SIGHUP, 0, 0, SIGHUP, false, false},   {SIGQUIT, 0, 0, SIGQUIT, false, false},
      {SIGCONT, 0, 1, 0, true, false},        {SIGWINCH, 0, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const ChildResult result = inChild([&] {
      SignalHandlers handlers(recordingHooks());
      handlers.init();
      // raise returns after the handler has run in this thread, so the checks can follow without
      // waiting.
      raise(c.signal);
      CHILD_CHECK(gBreaks == c.breaks);
      CHILD_CHECK(gResumes == c.resumes);
      CHILD_CHECK(gWakes == 1);
      CHILD_CHECK(SignalHandlers::terminationRequest() == c.termination);
      CHILD_CHECK(SignalHandlers::takeRedrawRequest() == c.redraw);
      CHILD_CHECK(!SignalHandlers::takeRedrawRequest());  // taken: cleared
      CHILD_CHECK(SignalHandlers::takeSizeChange() == c.resize);
      CHILD_CHECK(!SignalHandlers::takeSizeChange());
    });
    expectCleanExit(result);
    EXPECT_EQ(result.notes, c.resumes ? "resumed\n" : "");
  }
}

TEST(SignalsTest, FirstTerminationRequestIsKept) {
  const ChildResult result = inChild([] {
    SignalHandlers handlers(recordingHooks());
    handlers.init();
    raise(SIGHUP);
    raise(SIGTERM);
    CHILD_CHECK(SignalHandlers::terminationRequest() == SIGHUP);
    // The second signal is not recorded as the request, but it still calls the wake hook.
    CHILD_CHECK(gWakes == 2);
  });
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "");
}

TEST(SignalsTest, StopReleasesTheTerminalStopsForRealAndResumes) {
  bool stopped = false;
  const ChildResult result = inChild(
      [] {
        SignalHandlers handlers(recordingHooks());
        handlers.init();
        // The child stops inside this call and returns from it only after the parent has sent
        // SIGCONT, so "back" must come after both hooks' notes.
        raise(SIGTSTP);
        note("back\n");
        CHILD_CHECK(gReleases == 1);
        CHILD_CHECK(gResumes == 1);
        CHILD_CHECK(SignalHandlers::takeRedrawRequest());
        // The handler is in place again for the next stop.
        struct sigaction now {};
        sigaction(SIGTSTP, nullptr, &now);
        CHILD_CHECK(now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN);
      },
      [&](pid_t pid) {
        int status = 0;
        // WUNTRACED makes waitpid return for a child that has stopped, not just for one that has
        // ended. The stop does not use up the exit status, which inChild collects later.
        while (waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        stopped = WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP;
        kill(pid, SIGCONT);
      });
  EXPECT_TRUE(stopped);
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "released\nresumed\nback\n");
}

// Volatile, so that the compiler cannot prove the recursion below endless and transform it.
volatile bool gNeverTrue = false;

// Uses up the stack for real: the volatile pad takes at least 512 bytes a call, and the addition
// after the inner call keeps it from becoming a loop. A stack of 8 MiB is gone within 16,384
// calls. A handler for the resulting SIGSEGV can only run on an alternate stack.
int recurseForEver(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (gNeverTrue) return pad[0];
  return recurseForEver(depth + 1) + pad[0];
}

TEST(SignalsTest, FaultsRestoreTheTerminalOnceThenTakeTheDefaultAction) {
  struct Case {
    const char* name;
    int signal;
    std::function<void()> fault;
  } cases[] = {
      {"raised SIGSEGV", SIGSEGV, [] { raise(SIGSEGV); }},
      {"raised SIGBUS", SIGBUS, [] { raise(SIGBUS); }},
      {"raised SIGFPE", SIGFPE, [] { raise(SIGFPE); }},
      {"raised SIGILL", SIGILL, [] { raise(SIGILL); }},
      {"raised SIGTRAP", SIGTRAP, [] { raise(SIGTRAP); }},
      {"raised SIGSYS", SIGSYS, [] { raise(SIGSYS); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"write to a page without access", SIGSEGV,
       [] {
         // A page mapped without access makes the store a true memory fault, not a raised signal;
         // volatile keeps the store from being optimized away.
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile int*>(page) = 1;
       }},
      {"stack overflow", SIGSEGV, [] { recurseForEver(0); }},
      {"std::terminate", SIGABRT, [] { std::terminate(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = inChild([&] {
      SignalHandlers handlers(recordingHooks());
      handlers.init();
      c.fault();
      // Reached only if the fault did not end the process; the extra note then fails the
      // comparison below.
      note("survived\n");
    });
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == c.signal)
        << "status " << result.status;
    // Exactly one note, also for std::terminate, which can pass through both a terminate handler
    // and SIGABRT.
    EXPECT_EQ(result.notes, "restored\n");
  }
}

// Every other signal whose default action ends the process (kill -USR1, a
// file grown past its limit, a real-time signal): the terminal first, then
// the default action, so that the status still names the signal. (That the
// program's end of the pseudo-terminal sees it so is checked end to end.)
TEST(SignalsTest, EverySignalThatWouldEndTheProgramRestoresTheTerminalFirst) {
  const int signals[] = {SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM,     SIGPROF,       SIGXCPU, SIGXFSZ,
                         SIGSTKFLT, SIGPWR,  SIGIO,   SIGRTMIN + 1, SIGRTMAX - 1};
  for (const int s : signals) {
    SCOPED_TRACE(strsignal(s));
    const ChildResult result = inChild([s] {
      SignalHandlers handlers(recordingHooks());
      handlers.init();
      raise(s);
      note("survived\n");
    });
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == s) << "status " << result.status;
    EXPECT_EQ(result.notes, "restored\n");
  }
}

// Its note tells the parent that this handler, and not one of SignalHandlers, received the signal.
void customHandler(int) { note("custom\n"); }

TEST(SignalsTest, ShutdownPutsBackWhatWasThere) {
  const ChildResult result = inChild([] {
    struct sigaction custom {};
    custom.sa_handler = customHandler;
    sigemptyset(&custom.sa_mask);
    // Handlers other than the default, so that a shutdown which merely reset signals to SIG_DFL
    // would be noticed.
    sigaction(SIGINT, &custom, nullptr);
    sigaction(SIGWINCH, &custom, nullptr);
    // The child inherits the test program's dispositions. Were SIGPIPE already ignored, init's
    // SIG_IGN would be no change, and the check that each handler differs from before would fail.
    signal(SIGPIPE, SIG_DFL);
    // Whatever else was there (a sanitizer's fault handlers, its stack).
    const int all[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH,
                       SIGSEGV, SIGBUS,  SIGFPE,  SIGABRT, SIGPIPE, SIGILL,  SIGUSR1,
                       SIGXFSZ, SIGPWR,  SIGRTMIN + 3};
    // Indexed by signal number, so it needs room for the real-time signals too.
    struct sigaction before[NSIG] {};
    for (const int s : all) sigaction(s, nullptr, &before[s]);
    stack_t stackBefore{};
    // With a null first argument sigaltstack only reports the current stack.
    sigaltstack(nullptr, &stackBefore);
    const std::terminate_handler terminateBefore = std::get_terminate();
    {
      SignalHandlers handlers(recordingHooks());
      handlers.init();
      CHILD_CHECK(handlers.installed());
      struct sigaction now {};
      for (const int s : all) {
        sigaction(s, nullptr, &now);
        CHILD_CHECK(now.sa_handler != before[s].sa_handler);
      }
      sigaction(SIGPIPE, nullptr, &now);
      CHILD_CHECK(now.sa_handler == SIG_IGN);
      CHILD_CHECK(std::get_terminate() != terminateBefore);
      handlers.shutdown();
    }
    struct sigaction now {};
    for (const int s : all) {
      sigaction(s, nullptr, &now);
      CHILD_CHECK(now.sa_handler == before[s].sa_handler);
    }
    CHILD_CHECK(std::get_terminate() == terminateBefore);
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    CHILD_CHECK(stack.ss_sp == stackBefore.ss_sp && stack.ss_flags == stackBefore.ss_flags);
    // Proves the restored handler by use: "custom" reaches the notes and the break hook stays
    // uncalled.
    raise(SIGINT);
    CHILD_CHECK(gBreaks == 0);
  });
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "custom\n");
}

TEST(SignalsTest, SignalsIgnoredAtStartStayIgnored) {
  const ChildResult result = inChild([] {
    // Ignored before init, as nohup does with SIGHUP. The three stand for a termination request,
    // the break key and a signal that otherwise restores the terminal and ends the process.
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);
    SignalHandlers handlers(recordingHooks());
    handlers.init();
    raise(SIGHUP);
    raise(SIGINT);
    raise(SIGUSR1);
    CHILD_CHECK(SignalHandlers::terminationRequest() == 0);
    CHILD_CHECK(gBreaks == 0);
    raise(SIGTERM);  // not ignored at start: caught
    CHILD_CHECK(SignalHandlers::terminationRequest() == SIGTERM);
  });
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "");
}

TEST(SignalsTest, RealTimeSignalWithAHandlerOfItsOwnKeepsIt) {
  const ChildResult result = inChild([] {
    struct sigaction custom {};
    custom.sa_handler = customHandler;
    sigemptyset(&custom.sa_mask);
    // Set before init, which leaves it alone. That differs from SIGINT, whose custom handler init
    // replaces until shutdown.
    sigaction(SIGRTMIN + 2, &custom, nullptr);
    SignalHandlers handlers(recordingHooks());
    handlers.init();
    raise(SIGRTMIN + 2);
  });
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "custom\n");
}

// Once the end sequence has begun, a Ctrl+C or Ctrl+\\ (the terminal's
// modes are back, so its keys are signals again) or a kill no longer ends
// the program, also after the handlers are gone: its own status stands.
TEST(SignalsTest, AfterTheEndBeginsTheProgramsOwnStatusStands) {
  const ChildResult result = inChild([] {
    SignalHandlers handlers(recordingHooks());
    handlers.init();
    handlers.endBegins();
    for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1}) raise(s);
    CHILD_CHECK(gBreaks == 0);
    CHILD_CHECK(SignalHandlers::terminationRequest() == 0);
    handlers.shutdown();
    // The default action of each of these five ends the process, so the note below is reached only
    // if shutdown, once the end has begun, does not put the defaults back.
    for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1}) raise(s);
    note("still here\n");
  });
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "still here\n");
}

TEST(SignalsTest, OnlyOneSetIsInstalledAtATime) {
  const ChildResult result = inChild([] {
    SignalHandlers first(recordingHooks());
    SignalHandlers second(recordingHooks());
    // Constructing two sets is allowed; it is init that claims the handlers and throws
    // std::logic_error while another set holds them.
    first.init();
    bool refused = false;
    try {
      second.init();
    } catch (const std::logic_error&) {
      refused = true;
    }
    CHILD_CHECK(refused);
    first.shutdown();
    // The refused init has left this object usable, and the first set's shutdown has given up the
    // claim.
    second.init();  // free again
    CHILD_CHECK(second.installed());
  });
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "");
}

TEST(SignalsTest, SignalsReachTheMainThreadOnly) {
  const ChildResult result = inChild([] {
    SignalHandlers handlers(recordingHooks());
    handlers.init();
    const long mainThread = syscall(SYS_gettid);
    bool blocked = true;
    std::thread background([&] {
      // The signal mask belongs to the thread, so the thread blocks for itself, and before it
      // sends anything.
      blockSignalsInThisThread();
      sigset_t mask;
      // With a null set the call only reads the current mask.
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
        blocked = blocked && sigismember(&mask, s) == 1;
      }
      // Sent by this thread to the process: Linux would hand it to the
      // sender if the sender did not block it.
      kill(getpid(), SIGINT);
    });
    background.join();
    // Waits up to about two seconds (2000 times 1 ms) for the signal, so that a lost one fails the
    // checks instead of hanging the child.
    for (int i = 0; i < 2000 && gBreaks == 0; ++i) usleep(1000);
    CHILD_CHECK(blocked);
    CHILD_CHECK(gBreaks == 1);
    // The hook raises gBreaks before it stores the thread id. On the main thread the handler
    // finishes before the loop above goes on, so the id is there by now.
    CHILD_CHECK(gHookThread == mainThread);
  });
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "");
}

TEST(SignalsTest, BlockingCallOfTheMainThreadWakesWithEintr) {
  const ChildResult result = inChild([] {
    SignalHandlers handlers(recordingHooks());
    handlers.init();
    int fds[2];
    CHILD_CHECK(pipe(fds) == 0);
    std::atomic<bool> woken{false};
    std::thread background([&] {
      blockSignalsInThisThread();
      // Gives the main thread 20 ms to enter its read, so that the signal arrives while it is
      // blocked.
      usleep(20000);
      kill(getpid(), SIGWINCH);
      // Unblocks a read that was restarted instead of woken.
      for (int i = 0; i < 300 && !woken; ++i) usleep(10000);
      // Comes after at most about three seconds (300 times 10 ms). A read that was restarted then
      // returns 1, and the check for EINTR fails without a hang.
      const ssize_t ignored = write(fds[1], "x", 1);
      (void)ignored;
    });
    char byte = 0;
    const ssize_t n = read(fds[0], &byte, 1);
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    woken = true;
    CHILD_CHECK(n == -1 && error == EINTR);
    CHILD_CHECK(SignalHandlers::takeSizeChange());
    // The thread uses woken and fds by reference, so it has to end before they go out of scope.
    background.join();
  });
  expectCleanExit(result);
  EXPECT_EQ(result.notes, "");
}

}  // namespace
}  // namespace torva
