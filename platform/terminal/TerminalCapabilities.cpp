/*
 * Works out the terminal's abilities from the environment, its terminfo entry and the locale's
 * character set; an entry that cannot be loaded counts as no colours, no bce and no rep.
 */
#include "platform/terminal/TerminalCapabilities.h"

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

// terminfo's header defines macros with common names (columns, lines): it
// comes last.
#include <curses.h>
#include <term.h>

namespace torva {
namespace {

struct TerminfoEntry {
  int colours = 0;
  bool backColorErase = false;
  bool repeat = false;
};

// Reads the entry without disturbing a terminal that other code set up.
TerminfoEntry readEntry(const char* term) {
  TerminfoEntry entry;
  TERMINAL* previous = cur_term;
  int error = 0;
  // Given an error pointer, setupterm returns ERR for an unknown terminal instead of printing a
  // message and exiting.
  if (setupterm(term, -1, &error) == OK) {
    entry.colours = tigetnum(const_cast<char*>("colors"));
    entry.backColorErase = tigetflag(const_cast<char*>("bce")) == 1;
    const char* rep = tigetstr(const_cast<char*>("rep"));
    // tigetstr gives null for an absent string and -1 for a name that is no string capability.
    entry.repeat = rep != nullptr && rep != reinterpret_cast<char*>(-1);
    TERMINAL* mine = cur_term;
    // The previous terminal becomes current first, so cur_term is not left pointing at freed
    // memory.
    set_curterm(previous);
    del_curterm(mine);
  }
  return entry;
}

}  // namespace

TerminalCapabilities TerminalCapabilities::detect() {
  TerminalCapabilities caps;
  const char* colorterm = std::getenv("COLORTERM");
  const bool direct = colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 ||
                                               std::strcmp(colorterm, "24bit") == 0);
  const char* termVariable = std::getenv("TERM");
  const std::string_view term = termVariable != nullptr ? termVariable : "";
  TerminfoEntry entry;
  if (!term.empty()) entry = readEntry(termVariable);
  caps.backColorErase = entry.backColorErase;
  caps.repeat = entry.repeat;
  if (direct) {
    caps.colors = TerminalColors::trueColor;
  } else if (entry.colours >= 256 || term.find("256color") != std::string_view::npos) {
    // xterm-256color gets here by name even if its entry is missing or says 8.
    caps.colors = TerminalColors::palette256;
  }
  const char* codeset = nl_langinfo(CODESET);
  caps.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  return caps;
}

}  // namespace torva
