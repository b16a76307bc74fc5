#pragma once
// The PC font file as the system has it: a PSF1 font, gzip compressed or
// plain, read whole and parsed (PsfFont).

#include <string>

#include "platform/pc/PsfFont.h"

namespace torva {

// The VGA's own 8x16 font as the console-data package installs it.
inline constexpr char kPcFontPath[] = "/usr/share/consolefonts/default8x16.psf.gz";

// Reads a PSF1 font file, gzip compressed or plain. The reason a font is
// refused names the file.
PsfFontLoad loadPsfFont(const std::string& path, int height);

}  // namespace torva
