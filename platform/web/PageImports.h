#pragma once
// What the page gives the module: the calls of the page's script that the
// web machine's devices are made of (page/library_torva.js). Each is an
// import of the WebAssembly module; torva_wait is the one that suspends it.

#include <cstdint>

extern "C" {

// performance.now(): milliseconds on the page's monotonic clock.
double torva_now();
// Suspends the module until `deadline` (on torva_now's clock; Infinity for
// none) or until the page has an event for it, whichever comes first.
void torva_wait(double deadline);

// The next event the page holds for the module, or 0 when none: its kind
// and up to three numbers in `fields`, and its text (a key's code, a typed
// string) as NUL-terminated UTF-8 in `text`, at most `capacity` bytes.
int torva_take_event(std::int32_t* fields, char* text, int capacity);

// Puts the rectangle (x, y, w, h) of an RGBA picture `width` by `height`
// pixels on the page's canvas.
void torva_canvas_show(const std::uint8_t* rgba, int width, int height, int x, int y, int w, int h);

// The speaker: the audio graph started (false when the page has no audio),
// whether it is ready (0 not yet, 1 ready, 2 failed), a run of the player
// starting now, its changes, silence at once, and the audio suspended
// after a silence.
int torva_audio_open();
int torva_audio_state();
void torva_audio_start_run(double at);
void torva_audio_change(double step, int frequency);
void torva_audio_stop();
void torva_audio_suspend();

// Text for the page's console and its status line: what a program writes
// to standard output or standard error.
void torva_report(const char* utf8, int standardError);
}
