#include "console/ScreenImage.h"

#include <algorithm>
#include <array>
#include <vector>

#include "console/FatalErrorReport.h"
#include "console/TextScreen.h"

namespace torva {
namespace {

constexpr std::string_view kDeviceNames[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                             "LPT1", "LPT2", "LPT3", "PIPE"};
constexpr std::string_view kForbidden = "\"+,:;<=>[]|";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool namesDevice(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  std::string first(4, ' ');
  std::transform(name.begin(), name.begin() + 4, first.begin(), asciiUpper);
  return std::find(std::begin(kDeviceNames), std::end(kDeviceNames), first) != std::end(kDeviceNames);
}

bool malformed(std::string_view name) {
  // Wildcards in the last part.
  const std::size_t lastSeparator = name.find_last_of("\\/");
  const std::string_view last = lastSeparator == std::string_view::npos ? name : name.substr(lastSeparator + 1);
  if (last.find_first_of("*?") != std::string_view::npos) return true;

  // Two dots in one part, other than the parts "." and "..".
  std::size_t partStart = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !isSeparator(name[i])) continue;
    const std::string_view part = name.substr(partStart, i - partStart);
    if (part != "." && part != ".." && std::count(part.begin(), part.end(), '.') >= 2) return true;
    partStart = i + 1;
  }

  // Control characters and the reserved characters, after an optional drive.
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' && asciiUpper(rest[0]) >= 'A' && asciiUpper(rest[0]) <= 'Z') rest.remove_prefix(2);
  return std::any_of(rest.begin(), rest.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 || kForbidden.find(c) != std::string_view::npos;
  });
}

}  // namespace

ErrorNumber checkScreenImageName(std::string_view fileName) {
  if (fileName.empty()) return ErrorNumber::badFileNameOrNumber;
  if (namesDevice(fileName)) return ErrorNumber::illegalFunctionCall;
  if (malformed(fileName)) return ErrorNumber::badFileName;
  return ErrorNumber::none;
}

ScreenImageLoader::ScreenImageLoader(FileSystemDevice& files, TextScreen& screen, FatalErrorReport& report)
    : files_(files), screen_(screen), report_(report) {}

void ScreenImageLoader::loadScreenImage(std::string_view fileName) {
  if (const ErrorNumber error = checkScreenImageName(fileName); error != ErrorNumber::none) {
    report_.reportFatalError(error);
  }

  FileSystemDevice& files = files_;
  const FileOpenResult opened = files.openForReading(fileName);
  if (opened.error != ErrorNumber::none) report_.reportFatalError(opened.error);

  // The file is closed on every way out, and always before an error is
  // reported.
  struct OpenFile {
    FileSystemDevice& files;
    int handle;
    bool open = true;
    void close() {
      if (open) files.close(handle);
      open = false;
    }
    ~OpenFile() { close(); }
  } file{files, opened.handle};
  const auto fail = [&](ErrorNumber error) {
    file.close();
    report_.reportFatalError(error);
  };

  // The cells written are shown once, when the load ends, also when it ends
  // in an error after part of the data; on the display at once, since the
  // game may go on without a wait (the title's count).
  const TextScreen::Update update(screen_, TextScreen::Update::Shown::atOnce);

  std::array<std::uint8_t, kScreenImageHeaderSize> raw{};
  const FileReadResult headerRead = files.read(file.handle, raw.data(), raw.size());
  if (headerRead.error != ErrorNumber::none) fail(headerRead.error);
  if (headerRead.count < raw.size()) fail(ErrorNumber::badFileMode);
  const ScreenImageHeader header = decodeScreenImageHeader(raw.data());

  // One read of `length` bytes. When the whole destination lies within the
  // screen the bytes go straight into the cells; otherwise they arrive in a
  // scratch buffer and only the part within the screen is copied.
  ScreenCells& cells = screen_.screenCells();
  const std::uint32_t start = header.segment * 16u + header.offset;
  const bool withinScreen = header.offset + std::uint32_t{header.length} <= 0x10000 &&
                            start >= kScreenWindowStart &&
                            start + header.length <= kScreenWindowStart + kScreenBytes;
  FileReadResult dataRead;
  if (withinScreen) {
    dataRead = files.read(file.handle, cells.data() + (start - kScreenWindowStart), header.length);
  } else {
    std::vector<std::uint8_t> scratch(header.length);
    dataRead = files.read(file.handle, scratch.data(), header.length);
    placeScreenImageData(header, scratch.data(), std::min<std::size_t>(dataRead.count, header.length), cells);
  }
  if (dataRead.error != ErrorNumber::none) fail(dataRead.error);
  if (dataRead.count < header.length) fail(ErrorNumber::badFileMode);
  file.close();
}

}  // namespace torva
