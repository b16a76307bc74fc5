// The page's side of the module's imports (PageImports.h): each call goes
// to the page object the page script hands the module (Module.torvaPage).

mergeInto(LibraryManager.library, {
  torva_now: function() {
    return performance.now();
  },

  // The one wait. With Asyncify the module unwinds here and rewinds when
  // the page's promise settles; with JSPI the import is wrapped in
  // WebAssembly.Suspending by the page, which suspends on the promise.
#if ASYNCIFY
  torva_wait__deps: ['$Asyncify'],
  torva_wait: function(deadline) {
    return Asyncify.handleSleep(function(wakeUp) {
      Module['torvaPage'].wait(deadline).then(function() { wakeUp(); });
    });
  },
#else
  torva_wait: function(deadline) {
    return Module['torvaPage'].wait(deadline);
  },
#endif

  torva_take_event: function(fields, text, capacity) {
    var event = Module['torvaPage'].takeEvent();
    if (!event) return 0;
    HEAP32[fields >> 2] = event.a | 0;
    HEAP32[(fields >> 2) + 1] = event.b | 0;
    HEAP32[(fields >> 2) + 2] = 0;
    stringToUTF8(event.text || '', text, capacity);
    return event.kind;
  },

  torva_canvas_show: function(rgba, width, height, x, y, w, h) {
    Module['torvaPage'].show(HEAPU8, rgba, width, height, x, y, w, h);
  },

  torva_audio_open: function() {
    return Module['torvaPage'].audio.open() ? 1 : 0;
  },
  torva_audio_state: function() {
    return Module['torvaPage'].audio.state();
  },
  torva_audio_start_run: function(at) {
    Module['torvaPage'].audio.startRun(at);
  },
  torva_audio_change: function(step, frequency) {
    Module['torvaPage'].audio.change(step, frequency);
  },
  torva_audio_stop: function() {
    Module['torvaPage'].audio.stop();
  },
  torva_audio_suspend: function() {
    Module['torvaPage'].audio.suspend();
  },

  torva_report: function(text, standardError) {
    Module['torvaPage'].report(UTF8ToString(text), standardError !== 0);
  },
});
