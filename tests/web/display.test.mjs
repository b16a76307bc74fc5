// The page's picture over time, watched from outside the page's code (its
// timers and every picture put on the canvas): idle at a prompt it wakes
// only for the cursor mark's blink and hands the canvas the cursor's text
// row alone; the bell flashes the whole picture in inverted colours, for a
// key the line editor refuses and for a character the PC set lacks, and
// the picture comes back.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import * as web from './support.mjs';

const problem = web.missing();

// The cursor mark shows for 8 of the VGA's 70 frames a second, and hides
// for 8.
const CURSOR_PHASE_MS = (8 / 70) * 1000;

for (const variant of ['asyncify', 'jspi']) {
  describe(`the page's picture (${variant})`, { skip: problem ?? false }, () => {
    const served = web.servedPage();

    const open = () => web.openPage(served.browser, `${served.server.url}?suspend=${variant}`, { init: web.watchCanvas });

    test('idle at a prompt, only the cursor mark\'s phase changes wake it, each drawing the cursor\'s row', async () => {
      const { page, errors } = await open();
      await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
      await page.waitForTimeout(300);
      const start = await page.evaluate(() => performance.now());
      await page.waitForTimeout(2000);
      const { fires, puts, end } = await page.evaluate(() => ({ ...window.torvaCanvasWatch, end: performance.now() }));
      const firesThen = fires.filter((t) => t >= start && t <= end);
      const putsThen = puts.filter((p) => p.at >= start && p.at <= end);
      // However late the timers run, there are no more phase changes than
      // this in the time watched; one more for a wake that comes a hair
      // early and finds the change still ahead.
      const changes = Math.floor((end - start) / CURSOR_PHASE_MS) + 1;
      assert.ok(firesThen.length > 0, 'the cursor mark blinks');
      assert.ok(firesThen.length <= changes + 1, `${firesThen.length} wakes for at most ${changes} phase changes`);
      assert.ok(putsThen.length <= changes, `${putsThen.length} pictures for at most ${changes} phase changes`);
      // Row 4 of the picture at one to one, in the middle of the canvas:
      // the question's row, where the cursor is.
      const screen = await web.readScreen(page);
      const top = screen.top + 3 * 16;
      for (const p of putsThen) {
        assert.deepEqual([p.x, p.y, p.w, p.h], [screen.left, top, 720, 16], 'only the cursor\'s row is put on the canvas');
      }
      assert.deepEqual(errors, []);
    });

    test('the bell flashes the picture in inverted colours, for a refused key and a refused character', async () => {
      const { page, errors } = await open();
      const before = await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
      // The question's own colours: in the flash, each pixel is its
      // inverse, and the picture read with the palette inverted gives them.
      const colours = [before.cell(4, 1).fg, before.cell(4, 1).bg];
      assert.ok(colours.every((c) => c !== null), 'the question\'s colours');
      const flashes = async (keys) => {
        await page.evaluate(() => {
          const watch = window.torvaCanvasWatch;
          watch.snapshots.length = 0;
          watch.copying = true;
        });
        // The key is handled, and the flash drawn, before the key's events
        // are done. The flash lasts 50 ms; then the picture is drawn as it
        // was, and copied once more.
        await keys();
        await web.waitFor(page, (s) => s.cell(4, 1).fg === colours[0] && s.cell(4, 1).bg === colours[1],
          'the picture in its own colours');
        await page.waitForTimeout(100);
        await page.evaluate(() => { window.torvaCanvasWatch.copying = false; });
        const count = await page.evaluate(() => window.torvaCanvasWatch.snapshots.length);
        const seen = [];
        for (let i = 0; i < count; i++) {
          const inverted = await web.readSnapshot(page, i, { inverted: true });
          const cell = inverted.cell(4, 1);
          seen.push(inverted.at(4, 1, web.SOUND_QUESTION) && cell.fg === colours[0] && cell.bg === colours[1]);
        }
        return seen;
      };

      // Up means nothing to the line editor; the PC set has no euro sign.
      for (const [what, keys] of [['Up', () => page.keyboard.press('ArrowUp')], ['\u20ac', () => page.keyboard.insertText('\u20ac')]]) {
        const seen = await flashes(keys);
        assert.ok(seen.includes(true), `${what}: the flash, among ${seen.length} pictures`);
        assert.equal(seen.at(-1), false, `${what}: the flash ends`);
        const screen = await web.readScreen(page);
        assert.ok(screen.at(4, 1, web.SOUND_QUESTION), `${what}: the question as it was`);
        assert.deepEqual([screen.cell(4, 1).fg, screen.cell(4, 1).bg], colours, `${what}: in its own colours`);
        assert.equal(screen.text(4, 24, 3), '   ', `${what}: nothing typed`);
        // The bell's next flash waits a tenth of a second at least.
        await page.waitForTimeout(150);
      }

      // A key the editor takes does not flash.
      const seen = await flashes(() => page.keyboard.type('5'));
      assert.ok(seen.length > 0 && !seen.includes(true), 'a digit: its echo, no flash');
      assert.equal((await web.readScreen(page)).text(4, 24, 1), '5');
      assert.deepEqual(errors, []);
    });
  });
}
