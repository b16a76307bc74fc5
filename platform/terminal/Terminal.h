#pragma once
// The controlling terminal: which descriptor it is, its modes while the
// program runs, the kitty keyboard protocol, and putting everything back.
//
// The terminal is standard input when that is a terminal (keys are read from
// it: mode `keys`), else /dev/tty when it can be opened (standard input is
// redirected and the terminal only reports key-downs and Ctrl+C: mode
// `watch`), else there is none.
//
// In `keys` mode input is raw: ICANON, ECHO, ISIG, IEXTEN, IXON and ICRNL are
// off, so Ctrl+C, Ctrl+S, Ctrl+Q, Ctrl+V, Ctrl+Z and Ctrl+\ arrive as the
// bytes 3, 19, 17, 22, 26 and 28. In `watch` mode only ECHO and ICANON are
// off: the terminal's Ctrl+C still raises SIGINT, which is the break key
// there. In both, a read never waits (VMIN and VTIME 0): the program polls
// first. Output modes are never changed.
//
// Queries, asked at init and answered whenever the terminal gets to them
// (init does not wait: the keyboard hands the answers to takeReply):
// the kitty keyboard protocol (`CSI ? u`, keys mode only), the cursor's style
// (DECRQSS) and colour (OSC 12), then the device attributes (`CSI c`), which
// every terminal answers after the others. A terminal that answers the first
// gets the flags kKittyFlags pushed, and they are popped on every way out.
// The time from the query to the device attributes' answer is the link's
// round trip.
//
// While the program holds the terminal the cursor is light grey (OSC 12),
// so that it shows on the PC's black cells whatever the terminal's own
// colours are. Every way out puts back the colour the terminal said it had
// (OSC 112, its reset, where it said nothing) and the cursor's style it said
// it had (rxvt, which cannot say, gets its default steady block).
//
// No answer is left for the shell: every way out first reads the terminal up
// to the answers still due, within a time measured from the round trip
// (kSyncRoundTrips of it, from kSyncFloorMs up to kSyncBoundMs; kUnmeasuredMs
// while no answer has come). After a pop the device attributes are asked
// again, so that every event the terminal sent under the protocol (a key's
// release) is read too. The main and alternate screens keep separate flag
// stacks, so a display that switches to the alternate screen must do so
// before this init and leave it after this shutdown (or after suspendModes /
// emergencyRestore, which write the pop first and the devices' leave bytes
// after it).
//
// Only one Terminal may be initialised at a time: the emergency functions
// below act on it without being handed an object.

#include <string>
#include <string_view>

#include "platform/interface/Driver.h"
#include "platform/terminal/KeyDecoder.h"

namespace torva {

class Terminal : public Driver {
 public:
  // 1 disambiguate + 2 event types + 4 alternate keys + 8 all keys as
  // escapes + 16 associated text: every key and every modifier press is
  // reported, releases can be told apart, and the text of a key comes with
  // it (with its shifted form as a fallback).
  static constexpr unsigned kKittyFlags = 31;
  // How long a way out waits for an answer still due: this many round
  // trips, at least the floor, at most the bound; before the first answer
  // has measured the link, kUnmeasuredMs from the query.
  static constexpr int kSyncRoundTrips = 8;
  static constexpr int kSyncFloorMs = 300;
  static constexpr int kSyncBoundMs = 2000;
  static constexpr int kUnmeasuredMs = 1000;

  enum class Mode { none, keys, watch };

  struct Config {
    int stdinFd = 0;                 // standard input
    std::string ttyPath = "/dev/tty";  // the controlling terminal when standard input is redirected
    // Ask the terminal (the kitty protocol, the cursor) and use what it
    // has, and set the cursor's colour. False: only its modes are set.
    bool kittyProtocol = true;
  };

  Terminal();
  explicit Terminal(Config config);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::string_view name() const override { return "terminal"; }
  // Finds the terminal, saves its modes, sets the program's modes, reads its
  // description (erase character, key strings), sends the queries and sets
  // the cursor's colour. Waits for nothing.
  void init() override;
  // Pops the protocol flags and puts the saved modes back.
  void shutdown() override;

  Mode mode() const { return mode_; }
  // The terminal's descriptor, or -1 when there is none.
  int fd() const { return fd_; }
  // Standard input (where redirected bytes come from in watch mode).
  int stdinFd() const { return config_.stdinFd; }
  // Whether the kitty protocol's flags are pushed now.
  static bool kittyActive();
  // What the key decoder needs to know of this terminal.
  const KeyDecoder::Config& decoderConfig() const { return decoderConfig_; }
  // An answer to the queries, as the key decoder reports it (main thread):
  // the kitty flags are pushed at their answer, the cursor's style and
  // colour kept for the way out, the round trip measured at the device
  // attributes.
  void takeReply(const KeyEvent& reply);
  // The link's round trip as the last answer measured it, or -1.
  static int roundTripMs();

  // Devices that change the terminal register here what puts their change
  // back (and what makes it again after a suspension). Main thread only, at
  // most 4 entries of at most 160 bytes each; false when there is no room.
  // `fd` is where the bytes go. The normal shutdown does not write them:
  // each device undoes its own change there.
  static bool registerLeaveBytes(int fd, std::string_view leave, std::string_view enter = {});
  // The same for a leave string that changes while the program runs:
  // returns the entry's number for updateLeaveBytes, or -1.
  static int registerChangingLeaveBytes(int fd, std::string_view leave, std::string_view enter = {});
  // Main thread: the entry's leave string from now on (at most 160 bytes).
  // A handler writing it meanwhile writes the old string or the new one,
  // whole. False when the string was not taken (too long, no such entry,
  // or a handler is writing the entry now).
  static bool updateLeaveBytes(int entry, std::string_view leave);
  // Forgets every registered string (main thread; for a device that closes
  // its descriptor).
  static void clearLeaveBytes();

  // Async-signal-safe, for fatal signals and std::terminate: pops the
  // protocol, writes every registered leave string (latest first) and puts
  // the saved modes back. Does nothing after the first call, after shutdown
  // or while suspended.
  static void emergencyRestore() noexcept;
  // Async-signal-safe, for a stop: puts the terminal back as it was found
  // (protocol popped, leave strings written, cursor and saved modes). True
  // if it did. A process in the background only marks the terminal handed
  // back: the terminal is the foreground job's, and the shell has set it up.
  static bool suspendModes() noexcept;
  // Async-signal-safe, for SIGCONT: the program's modes again, the enter
  // strings, the cursor's colour, the protocol pushed again. Does nothing
  // (false) while the process is not in the terminal's foreground process
  // group; call it again at the next SIGCONT. The display still has to
  // redraw the screen.
  static bool resumeModes() noexcept;
  // Async-signal-safe: whether this process is in the background of the
  // terminal (another process group in its foreground).
  static bool inBackground() noexcept;

 private:
  void sendQueries();
  // Reads the key strings into the decoder configuration; returns the byte
  // of the Backspace key string, or -1.
  int readTerminalDescription();

  Config config_;
  Mode mode_ = Mode::none;
  int fd_ = -1;
  int ownedFd_ = -1;     // opened here, closed at shutdown
  int writeOwnFd_ = -1;  // the non-blocking description written through, closed at shutdown
  int writeFd_ = -1;
  bool active_ = false;
  KeyDecoder::Config decoderConfig_;
};

}  // namespace torva
