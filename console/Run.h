#pragma once
// A run of the program from start to end, and the one place every end comes
// to: a failed start-up, a signal while the machine is not yet usable, the
// game's orderly end, a fatal error, the break key, a signal, an internal
// fault. Each runs the end sequence once and gives the exit code.

#include <functional>

#include "platform/interface/Machine.h"

namespace torva {

struct Console;

// The game: it never returns on its own, it ends the program.
using GameBody = std::function<void(Console&)>;

// The whole program: brings the machine up, waits until it is usable, runs
// the game on a console over it, ends, takes the machine down; returns the
// exit code. A machine that cannot start is reported as the system's own
// error ("Out of memory", "Error during run-time initialization") on
// standard output, after the devices already up are taken down again, and
// with what went wrong on standard error; a machine that cannot be had at
// all (MachineUnavailable) only says why on standard error and gives its
// own status.
int run(Machine& machine, const GameBody& game);

// The game on a console that is up, to its end: memory that runs out is
// "Out of string space", any other exception that reaches here an internal
// fault. Returns the exit code of the console's end sequence.
int run(Console& console, const GameBody& game);

}  // namespace torva
