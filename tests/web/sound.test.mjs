// The page's tones through a private PulseAudio's null sink, recorded from
// its monitor with parec: the title tune, the beep of a refused guess and
// the tune of a win, every note, gap and beep to its step count, as the
// speaker's tests measure the other machines; the audio suspended after
// two seconds of silence.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import * as web from './support.mjs';

const problem = web.missing() ?? web.pulseProblem();

// A default quarter note: 262 steps of tone and 37 of silence; the beep of
// a refused guess 231 steps.
const TONE = 262;
const GAP = 37;
const BEEP = 231;

describe('the page\'s sound', { skip: problem ?? false }, () => {
  let server;
  let sound;
  let browser;
  before(async () => {
    server = await web.serve(web.WEB_DIR);
    sound = new web.SoundServer();
    await sound.start();
    browser = await web.launch({ pulseServer: sound.address });
  });
  after(async () => {
    await browser?.close();
    sound?.stop();
    server?.close();
  });

  test('every note, gap and beep lasts its steps', async () => {
    const { page, errors } = await web.openPage(browser, server.url);
    await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
    const mark = sound.samples().length;
    await page.keyboard.press('Enter');
    await web.waitFor(page, (s) => s.at(14, 31, web.PLAYFIELD), 'the first game');
    await page.waitForTimeout(3500);  // the title tune lasts about 3.1 s
    await page.keyboard.type('200');
    await page.keyboard.press('Enter');
    await web.waitFor(page, (s) => s.find('ERROR!!'), 'the refused guess');
    await page.waitForTimeout(700);
    await web.waitFor(page, (s) => s.at(17, 56, '   ') || s.at(17, 56, '[0]') || !s.find('ERROR!!'), 'the guess asked again');
    await web.winByHalving(page, 0);
    await page.waitForTimeout(1500);
    const rate = await page.evaluate(() => window.torvaWatch.sampleRate);
    assert.equal(rate, web.SoundServer.RATE, 'the audio context plays at the sink\'s rate');

    const stretches = web.soundStretches(sound.samples().subarray(mark));
    const expected = [];
    const title = [1760, 1976, 1976, 1047, 1175, 1319];
    title.forEach((frequency, i) => expected.push({ frequency, firstStep: 1 + i * (TONE + GAP), steps: TONE }));
    expected.push({ frequency: 250, firstStep: 1, steps: BEEP });
    expected.push({ frequency: 1760, firstStep: 1, steps: TONE });
    expected.push({ frequency: 1976, firstStep: 1 + TONE + GAP, steps: TONE });
    assert.equal(stretches.length, expected.length, JSON.stringify(stretches));
    const between = (a, b) => web.sampleOfStep(b) - web.sampleOfStep(a);
    expected.forEach((e, i) => {
      const s = stretches[i];
      const pitch = web.speakerPitch(e.frequency);
      assert.ok(Math.abs(s.pitch - pitch) < pitch * 0.005, `tone ${i}: ${s.pitch} Hz, not ${pitch}`);
      const length = s.last - s.first;
      assert.ok(Math.abs(length - between(e.firstStep, e.firstStep + e.steps)) <= 2,
        `tone ${i} at ${e.frequency} Hz: ${length} samples, not ${between(e.firstStep, e.firstStep + e.steps)}`);
      const next = expected[i + 1];
      if (next && next.firstStep > e.firstStep) {
        const gap = stretches[i + 1].first - s.last;
        assert.ok(Math.abs(gap - between(e.firstStep + e.steps, next.firstStep)) <= 2,
          `the gap after tone ${i}: ${gap} samples, not ${between(e.firstStep + e.steps, next.firstStep)}`);
      }
    });

    // Two seconds after the win's tune the audio is suspended.
    await page.waitForFunction(() => window.torvaWatch.audioState === 'suspended', null, { timeout: 5000 });
    assert.deepEqual(errors, []);
  });
});
