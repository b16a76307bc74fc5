#pragma once
// What keeps the sound libraries from ending or disturbing the game: their
// log lines kept off the terminal, and their threads deaf to signals.

#include <csignal>

namespace torva {

// The sound servers' client libraries log to stderr, the terminal, each
// with a setting of its own that it reads when it starts; a setting the user
// made is left alone. Called before any of them is loaded.
void keepLibraryLogsOffTheTerminal();

// Blocks every signal but the faults of an instruction in the calling
// thread, for as long as the object lives; threads started meanwhile keep
// that mask for good. A library's threads so never run the program's
// handlers, and a SIGXFSZ that a library's shared memory raises under a
// file-size limit stays pending on its own thread instead of ending the
// game (its call fails, and the library does without).
class LibrarySignalsBlocked {
 public:
  LibrarySignalsBlocked();
  ~LibrarySignalsBlocked();
  LibrarySignalsBlocked(const LibrarySignalsBlocked&) = delete;
  LibrarySignalsBlocked& operator=(const LibrarySignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

// The same for the rest of the calling thread's life (a thread of ours that
// runs only sound library code).
void blockLibrarySignalsInThisThread();

}  // namespace torva
