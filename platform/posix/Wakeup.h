#pragma once
// The one event that wakes the main thread's waits: a key, a key-down,
// Ctrl+Break, a signal, a change of the terminal. An eventfd: any thread or
// signal handler notifies, the waiting thread polls fd() and drains it.

namespace torva {

class Wakeup {
 public:
  // Throws std::system_error when no eventfd can be made.
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Async-signal-safe; never blocks. Keeps errno.
  void notify() noexcept;
  // Readable (POLLIN) after a notify until drain.
  int fd() const { return fd_; }
  // Clears every notify so far. Never blocks.
  void drain() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace torva
