// Whole runs of the game in the page, read back from the canvas: the sound
// question, a guess answered in colour, a win, the play-again question, the
// results table, the closing notice, and a second run started from the
// page; with each way of suspending the module.

import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import * as web from './support.mjs';

const problem = web.missing();

for (const variant of ['asyncify', 'jspi']) {
  describe(`a whole run (${variant})`, { skip: problem ?? false }, () => {
    const served = web.servedPage();

    test('plays to the closing notice, then again from the page', async () => {
      const { page, errors } = await web.openPage(served.browser, `${served.server.url}?suspend=${variant}`);
      assert.equal((await web.watch(page)).variant, variant);
      let screen = await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
      await page.keyboard.press('n');
      await page.keyboard.press('Enter');
      await web.waitFor(page, (s) => s.at(14, 31, web.PLAYFIELD) && s.at(17, 33, '[1]'), 'the first game');

      // 0 is below every number the game draws.
      await page.keyboard.type('0');
      await page.keyboard.press('Enter');
      screen = await web.waitFor(page, (s) => s.at(11, 39, 'LOW') && s.at(17, 56, '[1]'), 'LOW');
      assert.deepEqual(screen.colours(11, 39, 3), [web.LIGHT_RED, web.LIGHT_RED, web.LIGHT_RED]);
      if (variant === 'asyncify') {
        await page.screenshot({ path: process.env.TORVA_WEB_SCREENSHOT || path.join(web.WEB_DIR, '..', 'web.png') });
      }

      const won = await web.winByHalving(page, 1);
      for (const { hint, colours } of won.hints) {
        assert.deepEqual(colours, Array(hint.length).fill(web.LIGHT_RED), `${hint} in light red`);
      }
      screen = await web.waitFor(page, (s) => s.at(12, 30, web.PLAY_AGAIN), 'the play-again question');
      assert.deepEqual(screen.colours(12, 30, 4), Array(4).fill(web.LIGHT_CYAN));
      await page.keyboard.press('n');
      await page.keyboard.press('Enter');
      await web.waitFor(page, (s) => s.at(3, 20, web.TABLE_HEADER), 'the results table');
      await page.keyboard.press('Space');
      await web.waitFor(page, (s) => s.find(web.NOTICE_END), 'the closing notice');
      let watched = await web.waitForStatus(page);
      assert.equal(watched.status, 0);
      assert.equal(await page.textContent('#status'), 'The game has ended with status 0. Press a key to play again.');

      // A key starts a fresh run in the same page: the sound question again.
      await page.keyboard.press('x');
      await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION) && !s.find(web.NOTICE_END), 'the second run');
      watched = await web.watch(page);
      assert.equal(watched.runs, 2);
      assert.equal(watched.status, null);
      await page.keyboard.press('Enter');
      await web.waitFor(page, (s) => s.at(14, 31, web.PLAYFIELD) && s.at(17, 33, '[1]'), 'its game number 1, from nothing');
      await page.keyboard.type('-1');
      await page.keyboard.press('Enter');
      await web.waitFor(page, (s) => s.at(3, 20, web.TABLE_HEADER), 'its results table');
      await page.keyboard.press('Space');
      assert.equal((await web.waitForStatus(page)).status, 0);
      assert.deepEqual(errors, []);
    });
  });
}
