#pragma once
// Runs a program in a pseudo-terminal as a shell would: the program is the
// foreground job of its own session, with a parent (a small session leader)
// in that session, so job control works as at a real terminal (a stop signal
// stops it, SIGCONT continues it). The test side reads everything the
// program writes, types bytes into the terminal, sends signals and watches
// the program stop, continue and end.

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

struct PtyRunOptions {
  std::string directory;            // working directory of the program
  std::string program = "./torva";  // relative to `directory` or absolute
  int rows = 25;
  int columns = 80;
  std::string term = "xterm-256color";

  enum class Input {
    terminal,  // standard input is the terminal
    file,      // standard input is `inputFile`
    pipe,      // standard input is a pipe the test writes (writeInput, closeInput)
    closed,    // standard input is not open at all
  };
  Input input = Input::terminal;
  std::string inputFile;
  // Run as user and group 65534 (nobody), so that file permissions apply
  // even when the test runs as root.
  bool asNobody = false;
  // Start with SIGHUP ignored, as under nohup or after trap '' HUP.
  bool hangUpIgnored = false;
  // The program leads a session of its own with the terminal as its
  // controlling one (`exec torva` in a tmux window, `xterm -e torva`): its
  // process group is orphaned, so the kernel drops the stop signals sent to
  // it.
  bool leadsItsSession = false;
  // Standard output into this file (created or truncated) instead of the
  // terminal; relative to `directory` or absolute.
  std::string outputFile;
  // Standard output and error into a pipe whose reader has gone (as
  // `torva 2>&1 | head` once head has ended); outputFile is not used.
  bool outputToDeadPipe = false;
  // The largest file the program may write, in bytes (RLIMIT_FSIZE); -1
  // for no limit.
  long long fileSizeLimit = -1;
  // More of the program's environment, as NAME=value.
  std::vector<std::string> environment;
  // The program's address space in bytes, as `ulimit -v` limits it (0: no
  // limit).
  std::size_t addressSpaceLimit = 0;
};

// How the program ended.
struct PtyExit {
  bool exited = false;  // by exit(); else killed by `signal`
  int code = 0;
  int signal = 0;
};

class PtyRun {
 public:
  explicit PtyRun(const PtyRunOptions& options);
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Called with every chunk the program writes, in order.
  void onOutput(std::function<void(std::string_view)> observer) { observer_ = std::move(observer); }

  // Bytes for the terminal, written as fast as it takes them while the
  // output keeps being read (so a large paste cannot dead-lock).
  void type(std::string_view bytes);
  bool typingDone() const { return pending_.empty(); }

  // Pipe input only.
  void writeInput(std::string_view bytes);
  void closeInput();

  void signal(int signalNumber) const;
  // As a shell's bg and fg: the terminal's foreground given to the parent
  // (or back to the program), then SIGCONT to the program.
  void background();
  void foreground();
  // Changes the terminal's size (the program's group gets SIGWINCH).
  void resize(int rows, int columns) const;
  // Closes the terminal's master side, as a terminal window that is closed:
  // the program's reads see the end and its writes fail from now on.
  void hangUp();

  // Reads output and writes typed bytes until `done` holds or `seconds`
  // have passed; returns whether `done` held.
  bool pumpUntil(const std::function<bool()>& done, double seconds);
  void pumpFor(double seconds);
  // Until the program has written nothing for `quiet` seconds (at most `limit`).
  bool pumpUntilQuiet(double quiet, double limit);

  const std::string& output() const { return output_; }
  // What a program reading the terminal next (the shell, after the
  // program's end) finds waiting there, without waiting for more.
  std::string unreadInput() const;

  bool running() const { return state_ == State::running; }
  bool stopped() const { return state_ == State::stopped; }
  bool ended() const { return exit_.has_value(); }
  // Pumps until the program ends; nothing if it has not ended in time.
  std::optional<PtyExit> waitForExit(double seconds);
  bool waitForStop(double seconds);
  bool waitForContinue(double seconds);

  // The terminal's modes now, and as they were before the program started.
  termios modes() const;
  const termios& modesBefore() const { return before_; }
  pid_t pid() const { return child_; }

 private:
  enum class State { running, stopped, ended };
  void pumpOnce(int timeoutMs);
  void readStatus();

  int master_ = -1;
  int slave_ = -1;  // kept open, so the terminal keeps its modes after the program ends
  int status_ = -1;
  int inputWrite_ = -1;
  int command_ = -1;  // to the session leader: 'b' background, 'f' foreground
  pid_t leader_ = -1;
  pid_t child_ = -1;
  termios before_{};
  State state_ = State::running;
  bool continued_ = false;
  std::optional<PtyExit> exit_;
  std::string output_;
  std::string pending_;
  std::string statusBytes_;
  std::function<void(std::string_view)> observer_;
};

bool sameModes(const termios& a, const termios& b);
std::string describeModes(const termios& t);

}  // namespace torva
