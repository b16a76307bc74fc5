#include "platform/posix/PsfFontFile.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace torva {
namespace {

// The header and the glyphs of the largest PSF1 font (512 glyphs of 255
// bytes): reading stops there, whatever the file holds after them.
constexpr std::size_t kPsf1MaxUsefulSize = 4 + 512 * 255;

}  // namespace

PsfFontLoad loadPsfFont(const std::string& path, int height) {
  const auto fail = [&path](const std::string& why) { return PsfFontLoad{std::nullopt, "the PC font " + path + " " + why}; };
  errno = 0;
  gzFile file = ::gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    return fail(std::string("cannot be opened: ") + (errno != 0 ? std::strerror(errno) : "out of memory"));
  }
  std::vector<std::uint8_t> bytes(kPsf1MaxUsefulSize);
  const int count = ::gzread(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  // A damaged or cut-off stream shows in the error state, also when some
  // bytes did arrive.
  int code = Z_OK;
  const char* message = ::gzerror(file, &code);
  // zlib's message (the system's one for a failed read) has the file's name
  // in front; ours names it already.
  std::string readError = message;
  if (const std::string prefix = path + ": "; readError.starts_with(prefix)) readError.erase(0, prefix.size());
  ::gzclose(file);
  if (count < 0 || code != Z_OK) return fail("cannot be read: " + readError);
  bytes.resize(static_cast<std::size_t>(count));
  PsfFontLoad load = parsePsfFont(bytes, height);
  if (!load.font) return fail(load.error);
  return load;
}

}  // namespace torva
