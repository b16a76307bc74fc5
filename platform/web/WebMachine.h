#pragma once
// The machine of a web page: the page's canvas shows the screen through
// the window's picture display, the page's keys are the keyboard, its
// audio the speaker, its clock performance.now(), and the files are the
// module's own in-memory file system, where the pictures and the PC font
// are built in. Made afresh for every run, so that a run that follows in
// the same page starts from nothing of the last one.
//
// The program's one wait suspends the module (Asyncify or JSPI, as the
// page chose) until its deadline, the next change of the picture, the
// audio's suspension or the page's next event; when it wakes, the page's
// events are taken in and the picture brought up to date.

#include <optional>
#include <string>
#include <vector>

#include "platform/interface/Machine.h"
#include "platform/interface/Platform.h"
#include "platform/pc/PictureDisplay.h"
#include "platform/pc/PsfFont.h"
#include "platform/posix/PosixFiles.h"
#include "platform/web/PageEvent.h"
#include "platform/web/WebCanvas.h"
#include "platform/web/WebKeyboard.h"
#include "platform/web/WebSpeaker.h"

namespace torva {

// Where the module's file system holds what the build put into it.
inline constexpr const char* kWebGameDirectory = "/game";
inline constexpr const char* kWebFontPath = "/pc/default8x16.psf";

class WebMachine : public Machine {
 public:
  WebMachine();
  ~WebMachine() override;
  WebMachine(const WebMachine&) = delete;
  WebMachine& operator=(const WebMachine&) = delete;

  void init() override;
  void shutdown() override;
  Platform& platform() override { return *platform_; }
  ProcessDevice& processDevice() override { return process_; }

 private:
  class PageClock final : public ClockDevice {
   public:
    explicit PageClock(WebMachine& owner) : owner_(owner) {}
    std::string_view name() const override { return "page clock"; }
    PitTime now() override;
    TimeOfDay timeOfDay() override;
    void waitUntil(PitTime deadline) override;

   private:
    WebMachine& owner_;
  };

  // Standard streams: the page is the console, and what would go to the
  // streams goes to the page's console and its status line.
  class PageProcess final : public ProcessDevice {
   public:
    std::string_view name() const override { return "page process"; }
    bool stdinIsConsole() const override { return true; }
    bool stdoutIsConsole() const override { return true; }
    bool writeStdout(std::string_view bytes) override;
    void reportOnStandardError(std::string_view text) override;
    int terminationRequest() override { return termination_; }
    void requestTermination(int signal) {
      if (termination_ == 0) termination_ = signal;
    }

   private:
    int termination_ = 0;
  };

  void start(Driver& driver);
  // Takes in every event the page holds; true when there was one.
  bool takeIn();
  void handle(const PageEvent& event);

  PageClock clock_{*this};
  PageProcess process_;
  std::optional<PsfFont> font_;
  WebCanvas canvas_;
  std::optional<PictureDisplay> display_;
  WebKeyboard keyboard_;
  WebSpeaker speaker_;
  PosixFiles files_;
  std::optional<Platform> platform_;
  std::vector<Driver*> started_;
  bool takingIn_ = false;
};

}  // namespace torva
