// The page around the game: it loads the module, hands it the canvas, the
// keys, the clock and the audio (the imports of library_torva.js), and runs
// the game, again and again, each run on a module instance of its own.
//
// The module's one wait suspends it: through JSPI where the browser has it
// (WebAssembly.Suspending), else through Asyncify. `?suspend=asyncify` or
// `?suspend=jspi` forces one.
'use strict';

(function () {
  const canvas = document.getElementById('screen');
  // Desynchronized: each picture goes to the compositor as it is drawn, not
  // with the page's next frame, so an echo shows at once and a blink phase
  // costs the page no frame of its own.
  const context = canvas.getContext('2d', { alpha: false, desynchronized: true });
  const keys = document.getElementById('keys');
  const statusLine = document.getElementById('status');
  const breakButton = document.getElementById('break');
  const fullscreenButton = document.getElementById('fullscreen');

  const forced = new URLSearchParams(location.search).get('suspend');
  const hasJspi = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';
  const variant = forced === 'asyncify' || forced === 'jspi' ? forced : hasJspi ? 'jspi' : 'asyncify';

  // The kinds of event the module takes (PageEvent.h).
  const Event = { keyDown: 1, keyUp: 2, text: 3, breakKey: 4, resize: 5, close: 6, audio: 7 };
  // The modifier bits of the PC's key map (PcKeyMap.h).
  const Modifier = { shift: 1, ctrl: 2, alt: 4, numLock: 8, capsLock: 16, layoutShift: 32 };

  // What the page tells the tests and the benchmarks.
  const watch = (window.torvaWatch = {
    variant,
    runs: 0,
    status: null,        // the exit status of the last run
    reports: '',         // what the last run wrote to standard error
    firstPicture: null,  // performance.now() when the first picture was shown
    lastShow: 0,         // performance.now() of the latest picture shown
    keyEchoes: [],       // ms from a key-down's handling to the next picture shown, the latest 100
    audioState: 'none',  // the audio context's state
    sampleRate: 0,       // and its rate
  });

  // ------------------------------------------------------------ events
  let events = [];
  let waiter = null;
  let running = false;

  function wake() {
    if (!waiter) return;
    const w = waiter;
    waiter = null;
    clearTimeout(w.timer);
    w.resolve();
  }

  function post(kind, text, a, b) {
    if (!running) return;
    events.push({ kind, text: text || '', a: a || 0, b: b || 0 });
    wake();
  }

  // ------------------------------------------------------------ canvas
  let keyDownAt = null;  // performance.now() of a key-down not yet followed by a picture
  let deviceWidth = 0;
  let deviceHeight = 0;

  // The canvas's backing store in device pixels, so that the picture's whole
  // multiples are whole multiples of the screen's own pixels.
  function resizeCanvas(width, height) {
    width = Math.max(1, Math.round(width));
    height = Math.max(1, Math.round(height));
    if (width === deviceWidth && height === deviceHeight) return;
    deviceWidth = width;
    deviceHeight = height;
    canvas.width = width;
    canvas.height = height;
    post(Event.resize, '', width, height);
  }

  new ResizeObserver((entries) => {
    const entry = entries[entries.length - 1];
    const box = entry.contentRect;
    let width = box.width * devicePixelRatio;
    let height = box.height * devicePixelRatio;
    // The exact device pixels where the browser says, unless they are not
    // the ratio's (an emulated ratio reports CSS pixels there).
    const exact = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
    if (exact && Math.abs(exact.inlineSize - width) <= 1 && Math.abs(exact.blockSize - height) <= 1) {
      width = exact.inlineSize;
      height = exact.blockSize;
    }
    resizeCanvas(width, height);
  }).observe(canvas);

  function show(heap, at, width, height, x, y, w, h) {
    if (width !== canvas.width || height !== canvas.height) return;  // a resize is on its way
    const pixels = new ImageData(new Uint8ClampedArray(heap.buffer, at, width * height * 4), width, height);
    context.putImageData(pixels, 0, 0, x, y, w, h);
    const now = performance.now();
    if (watch.firstPicture === null) watch.firstPicture = now;
    watch.lastShow = now;
    if (keyDownAt !== null) {
      watch.keyEchoes.push(now - keyDownAt);
      if (watch.keyEchoes.length > 100) watch.keyEchoes.shift();
      keyDownAt = null;
    }
  }

  // ------------------------------------------------------------ keys
  function modifiersOf(e) {
    let bits = 0;
    if (e.shiftKey) bits |= Modifier.shift;
    if (e.ctrlKey) bits |= Modifier.ctrl;
    if (e.altKey) bits |= Modifier.alt;
    if (e.getModifierState('NumLock')) bits |= Modifier.numLock;
    if (e.getModifierState('CapsLock')) bits |= Modifier.capsLock;
    if (e.getModifierState('AltGraph')) bits |= Modifier.layoutShift;
    return bits;
  }

  // Whether the browser should type the key into the hidden input: a key
  // that gives a character (or starts one, a dead key) without Ctrl or Alt,
  // unless those are the layout's AltGr. Every other key's default action
  // (scrolling, focus moves, the browser's shortcuts) is prevented.
  function typesText(e) {
    const printable = [...e.key].length === 1 || e.key === 'Dead' || e.key === 'Process' || e.key === 'Unidentified';
    const command = (e.ctrlKey || e.altKey) && !e.getModifierState('AltGraph');
    return printable && !command;
  }

  // A key that types one character gives it with its key-down: the
  // character the browser would type, by the layout's own rule, with
  // nothing left to type (the browser's own character event comes a task
  // later, after the key-down has been handled). A dead key and the key
  // after it, and an input method's text, are typed through the input,
  // which composes them.
  let deadKey = false;
  function typedAtKeyDown(e) {
    if (e.key === 'Dead') {
      deadKey = true;
      return null;
    }
    const composing = deadKey;
    deadKey = false;
    return !composing && [...e.key].length === 1 ? e.key : null;
  }

  function takeTyped() {
    const typed = keys.value;
    keys.value = '';
    if (typed) post(Event.text, typed);
  }

  window.addEventListener('keydown', (e) => {
    if (!running) {
      if (!e.repeat && !['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) startRun();
      e.preventDefault();
      return;
    }
    // An input method at work: its text comes through the input.
    if (e.isComposing || e.keyCode === 229) return;
    keyDownAt = performance.now();
    post(Event.keyDown, e.code, modifiersOf(e));
    if (!typesText(e)) {
      e.preventDefault();
      return;
    }
    const typed = typedAtKeyDown(e);
    if (typed !== null) {
      e.preventDefault();
      post(Event.text, typed);
    }
  }, true);
  window.addEventListener('keyup', (e) => post(Event.keyUp, e.code), true);
  keys.addEventListener('input', (e) => {
    if (!e.isComposing) takeTyped();
  });
  keys.addEventListener('compositionend', takeTyped);

  function focusKeys() {
    keys.focus({ preventScroll: true });
  }
  // A tap on the screen focuses the input, which brings up a phone's keyboard.
  keys.addEventListener('pointerdown', () => setTimeout(focusKeys, 0));
  for (const button of [breakButton, fullscreenButton]) {
    button.addEventListener('pointerdown', (e) => e.preventDefault());  // the input keeps the focus
  }
  breakButton.addEventListener('click', () => {
    post(Event.breakKey);
    focusKeys();
  });
  // Fullscreen with the keyboard lock gives the game the keys the browser
  // keeps for itself otherwise (Ctrl+T, Ctrl+N, Ctrl+W).
  fullscreenButton.addEventListener('click', async () => {
    try {
      if (document.fullscreenElement) {
        await document.exitFullscreen();
      } else {
        await document.documentElement.requestFullscreen({ navigationUI: 'hide' });
        if (navigator.keyboard && navigator.keyboard.lock) await navigator.keyboard.lock();
      }
    } catch (error) {
      console.warn('fullscreen:', error);
    }
    focusKeys();
  });

  // A page back from the background: a wait whose end has passed ends now.
  document.addEventListener('visibilitychange', wake);
  window.addEventListener('pageshow', wake);
  // Closing the page ends the game as a hang-up does.
  window.addEventListener('pagehide', () => post(Event.close));

  // ------------------------------------------------------------ audio
  // Silence whenever anything of WebAudio fails: never an error for the player.
  const kLeadFrames = 1024;  // the first step of a run lies this far ahead of the context's clock
  const audio = {
    context: null,
    node: null,
    status: 0,  // 0 opening, 1 ready, 2 failed
    queue: [],

    open() {
      try {
        this.context = new AudioContext({ latencyHint: 'interactive' });
      } catch (error) {
        console.warn('audio:', error);
        this.status = 2;
        return false;
      }
      const context = this.context;
      watch.sampleRate = context.sampleRate;
      context.addEventListener('statechange', () => {
        watch.audioState = context.state;
        this.flush();
      });
      if (context.state !== 'running') context.resume().catch(() => {});
      Promise.all([context.audioWorklet.addModule('torva-audio.js'), fetch('torva-synth.wasm').then((r) => r.arrayBuffer())])
        .then(([, wasm]) => {
          this.node = new AudioWorkletNode(context, 'torva-speaker', {
            numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1], processorOptions: { wasm },
          });
          this.node.connect(context.destination);
          this.status = 1;
          watch.audioState = context.state;
          this.flush();
          post(Event.audio);
        })
        .catch((error) => {
          console.warn('audio:', error);
          this.status = 2;
          post(Event.audio);
        });
      return true;
    },
    state() {
      return this.status;
    },
    send(message) {
      if (this.status === 2) return;
      this.queue.push(message);
      this.flush();
    },
    // Messages go out while the context runs; a run's start becomes the
    // context's sample of its step 0, less the time since its start, but
    // never before what the context plays now: a run that waited for the
    // context is heard whole, later.
    flush() {
      if (!this.node || this.context.state !== 'running' || this.queue.length === 0) return;
      const rate = this.context.sampleRate;
      const now = performance.now();
      const frameNow = Math.round(this.context.currentTime * rate) + kLeadFrames;
      const batch = this.queue.map((m) =>
        m.type === 'start'
          ? { type: 'start', frame: frameNow - Math.min(kLeadFrames, Math.round(((now - m.at) / 1000) * rate)) }
          : m);
      this.queue = [];
      this.node.port.postMessage(batch);
    },
    // `at`: the run's start on the page's clock.
    startRun(at) {
      this.send({ type: 'start', at });
      if (this.context && this.context.state === 'suspended') this.context.resume().catch(() => {});
    },
    change(step, frequency) {
      this.send({ type: 'change', step, frequency });
    },
    stop() {
      this.send({ type: 'stop' });
    },
    suspend() {
      if (this.context) this.context.suspend().catch(() => {});
    },
    close() {
      if (this.context) this.context.close().catch(() => {});
      this.context = null;
      this.node = null;
      this.status = 0;
      this.queue = [];
    },
  };

  // ------------------------------------------------------------ the module
  const page = {
    wait(deadline) {
      return new Promise((resolve) => {
        const left = deadline - performance.now();
        if (events.length > 0 || left <= 0) {
          resolve();
          return;
        }
        // setTimeout takes whole milliseconds and drops the fraction: rounded
        // up, the timer does not fire before the deadline and wake the module
        // for nothing (and then again, 4 ms late, for the rest).
        waiter = { resolve, timer: Number.isFinite(left) ? setTimeout(wake, Math.ceil(left)) : 0 };
      });
    },
    takeEvent() {
      return events.shift();
    },
    show,
    audio,
    report(text, standardError) {
      if (standardError) {
        watch.reports += text;
        console.error(text);
      } else {
        console.log(text);
      }
    },
  };

  let compiled = null;
  function compile() {
    if (!compiled) {
      const url = 'torva-' + variant + '.wasm';
      compiled = WebAssembly.compileStreaming
        ? WebAssembly.compileStreaming(fetch(url))
        : fetch(url).then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes));
    }
    return compiled;
  }

  function loadScript(url) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = url;
      script.onload = resolve;
      script.onerror = () => reject(new Error('cannot load ' + url));
      document.head.appendChild(script);
    });
  }

  // A fresh instance of the module, with JSPI's wrapping of the wait and
  // the entry where that is the way.
  function instantiate(imports, receive) {
    compile()
      .then((module) => {
        if (variant === 'jspi') imports.env.torva_wait = new WebAssembly.Suspending(imports.env.torva_wait);
        return WebAssembly.instantiate(module, imports).then((instance) => {
          if (variant !== 'jspi') return receive(instance, module);
          const exports = Object.assign({}, instance.exports);
          exports.torva_run = WebAssembly.promising(instance.exports.torva_run);
          return receive({ exports }, module);
        });
      })
      .catch((error) => fail(error));
    return {};
  }

  function fail(error) {
    running = false;
    console.error(error);
    statusLine.textContent = 'The game could not start: ' + error;
  }

  let glue = null;
  async function startRun() {
    if (running) return;
    running = true;
    events = [];
    watch.status = null;
    watch.reports = '';
    statusLine.textContent = '';
    focusKeys();
    try {
      glue = glue || loadScript('torva-' + variant + '.js');
      await glue;
      const module = await createTorva({ torvaPage: page, instantiateWasm: instantiate });
      // The canvas's size is the first thing the machine learns.
      post(Event.resize, '', deviceWidth, deviceHeight);
      watch.runs += 1;
      const status = variant === 'jspi'
        ? await module._torva_run()
        : await module.ccall('torva_run', 'number', [], [], { async: true });
      finish(status);
    } catch (error) {
      audio.close();
      fail(error);
    }
  }

  function finish(status) {
    running = false;
    waiter = null;
    events = [];
    audio.close();
    watch.status = status;
    const said = watch.reports.trim();
    // The exit status as a shell would give it; a report stays on the screen,
    // as on the PC, and what went to standard error follows here.
    statusLine.textContent = 'The game has ended with status ' + status + '.' + (said ? ' ' + said : '') +
      ' Press a key to play again.';
  }

  startRun();
})();
