#include "console/Speaker.h"

namespace torva {

Speaker::Speaker(Platform& platform, Keyboard& keyboard, FatalErrorReport& report)
    : platform_(platform), keyboard_(keyboard), report_(report) {}

// Silent until the sound player lands: nothing is ever queued.
void Speaker::prepareOutput() { platform_.speaker.openOutput(); }
void Speaker::stopSound() {}
void Speaker::playTone(std::int16_t, float) {}
void Speaker::playNotes(std::string_view) {}

}  // namespace torva
