// The PC speaker in the page's audio graph: an AudioWorklet processor that
// renders each run of the player with the same square-wave synthesizer as
// the other machines (torva-synth.wasm, compiled from SquareWaveSynth), at
// the exact sample of each step.
//
// Messages from the page, in order: {type: 'start', frame} a run whose step 0
// is the context's sample `frame`; {type: 'change', step, frequency} from
// that step of the run on, that frequency (0: silence); {type: 'stop'}
// silence at once.
'use strict';

class TorvaSpeaker extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const module = new WebAssembly.Module(options.processorOptions.wasm);
    // The module needs nothing of the page; an exit it never calls is
    // given a stub.
    const imports = {};
    for (const wanted of WebAssembly.Module.imports(module)) {
      imports[wanted.module] = imports[wanted.module] || {};
      imports[wanted.module][wanted.name] = () => 0;
    }
    this.synth = new WebAssembly.Instance(module, imports).exports;
    this.synth._initialize();
    this.synth.synth_create(sampleRate);
    this.firstFrame = null;  // the context's sample at which the synthesizer's time 0 is
    this.origin = 0;         // the synthesizer's sample of the current run's step 0
    this.lastAt = 0;         // the synthesizer's sample of the last change
    this.messages = [];
    this.port.onmessage = (event) => {
      for (const message of event.data) this.messages.push(message);
    };
  }

  take(message) {
    const synth = this.synth;
    switch (message.type) {
      case 'start': {
        // Never before what is already scheduled, as on the other machines.
        const firstStep = synth.synth_sample_of_step(1);
        this.origin = message.frame - this.firstFrame;
        if (this.origin + firstStep < this.lastAt) this.origin = this.lastAt - firstStep;
        break;
      }
      case 'change':
        this.lastAt = this.origin + synth.synth_sample_of_step(message.step);
        synth.synth_schedule(this.lastAt, message.frequency);
        break;
      case 'stop':
        synth.synth_silence();
        this.lastAt = synth.synth_position();
        break;
    }
  }

  process(inputs, outputs) {
    if (this.firstFrame === null) this.firstFrame = currentFrame;
    for (const message of this.messages) this.take(message);
    this.messages.length = 0;
    const out = outputs[0][0];
    const at = this.synth.synth_render(out.length);
    out.set(new Float32Array(this.synth.memory.buffer, at, out.length));
    return true;
  }
}

registerProcessor('torva-speaker', TorvaSpeaker);
