#pragma once
// Screen image files: a 7-byte header (kind, segment, offset, length) and
// the data bytes, copied straight into the screen's cells.

#include <string_view>

#include "platform/Platform.h"

namespace torva {

class TextScreen;
class FatalErrorReport;

class ScreenImageLoader {
 public:
  ScreenImageLoader(Platform& platform, TextScreen& screen, FatalErrorReport& report);

  void loadScreenImage(std::string_view fileName);

 private:
  Platform& platform_;
  TextScreen& screen_;
  FatalErrorReport& report_;
};

}  // namespace torva
