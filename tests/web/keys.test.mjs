// The page's keys: the line editor's keys from key-downs, Ctrl+Pause and
// the page's Break button as Ctrl+Break, Shift alone ending the three-second
// pause, a character typed through the hidden input as its code page 437
// code (and one the PC set lacks refused), and the picture on a phone-sized
// viewport, where a tap brings up the keyboard.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import * as web from './support.mjs';

const problem = web.missing();

describe('the page\'s keys', { skip: problem ?? false }, () => {
  const served = web.servedPage();

  const line = (s) => s.text(4, 24, 10);

  test('the line editor\'s keys', async () => {
    const { page, errors } = await web.openPage(served.browser, served.server.url);
    await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
    const steps = [
      { keys: () => page.keyboard.type('12345'), line: '12345     ' },
      // Backspace takes the character before the cursor.
      { keys: async () => { await page.keyboard.press('ArrowLeft'); await page.keyboard.press('ArrowLeft'); await page.keyboard.press('Backspace'); }, line: '1245      ' },
      { keys: async () => { await page.keyboard.press('Home'); await page.keyboard.press('Delete'); }, line: '245       ' },
      { keys: async () => { await page.keyboard.press('End'); await page.keyboard.type('6'); }, line: '2456      ' },
      // Overwriting, then inserting after Ins.
      { keys: async () => { await page.keyboard.press('Home'); await page.keyboard.type('7'); }, line: '7456      ' },
      { keys: async () => { await page.keyboard.press('Insert'); await page.keyboard.type('8'); }, line: '78456     ' },
      // Ctrl+End erases to the end of the line, Esc the whole line.
      { keys: () => page.keyboard.press('Control+End'), line: '78        ' },
      { keys: async () => { await page.keyboard.type('99'); await page.keyboard.press('Escape'); }, line: '          ' },
    ];
    for (const step of steps) {
      await step.keys();
      await web.waitFor(page, (s) => line(s) === step.line, `the line "${step.line}"`);
    }
    assert.deepEqual(errors, []);
  });

  test('Shift alone ends the pause after a loss; a typed é is code 130; Ctrl+Pause breaks', async () => {
    const { page, errors } = await web.openPage(served.browser, served.server.url);
    await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
    await page.keyboard.press('n');
    await page.keyboard.press('Enter');
    await web.waitFor(page, (s) => s.at(14, 31, web.PLAYFIELD), 'the first game');
    for (let wrong = 1; wrong <= 8; wrong++) {
      await page.keyboard.type('0');
      await page.keyboard.press('Enter');
      await web.waitFor(page, (s) => s.at(17, 56, `[${wrong}]`), `wrong guess ${wrong}`);
    }
    // The ninth loses, and the loss stays for three seconds unless a key
    // goes down: Shift alone is one. The pause began after the last look
    // that did not show the loss.
    await page.keyboard.type('0');
    await page.keyboard.press('Enter');
    let notYet = Date.now();
    let screen;
    for (;;) {
      const looked = Date.now();
      screen = await web.readScreen(page);
      if (screen.at(14, 30, 'SORRY...YOU LOSE!')) break;
      notYet = looked;
      assert.ok(looked - notYet < web.WAIT, 'the loss did not show');
    }
    await page.keyboard.press('Shift');
    await web.waitFor(page, (s) => s.at(12, 30, web.PLAY_AGAIN), 'the play-again question');
    assert.ok(Date.now() - notYet < 2900, `Shift did not end the pause: ${Date.now() - notYet} ms`);

    // Typed text, as a layout or an input method gives it.
    await page.keyboard.insertText('\u00e9');
    screen = await web.waitFor(page, (s) => s.cell(12, 46).code === 130, 'the typed \u00e9');
    await page.keyboard.insertText('\u20ac');
    await page.waitForTimeout(200);
    screen = await web.readScreen(page);
    assert.equal(screen.cell(12, 47).code, 32, 'the \u20ac was refused');

    await page.keyboard.press('Control+Pause');
    screen = await web.waitFor(page, (s) => s.find('*Break*') && s.at(13, 1, web.KEY_PROMPT), '*Break*');
    assert.deepEqual(screen.find('*Break*'), [12, 47]);
    for (let i = 0; i < 20 && (await web.watch(page)).status === null; i++) {
      await page.keyboard.press('q');
      await page.waitForTimeout(300);
    }
    assert.equal((await web.waitForStatus(page)).status, 0);
    // The report stays on the screen; the bar gives the run's exit status.
    assert.match(await page.textContent('#status'), /^The game has ended with status 0\. Press a key to play again\.$/);
    assert.ok((await web.readScreen(page)).find('*Break*'), 'the report stays');
    assert.deepEqual(errors, []);
  });

  test('a dead key and the key after it type through the input, composed', async () => {
    const { page, errors } = await web.openPage(served.browser, served.server.url);
    await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
    // As a layout with dead keys gives them: the accent's key-down names a
    // dead key and types nothing; the letter's key-down names the letter,
    // and the browser types the composed character.
    const cdp = await page.context().newCDPSession(page);
    const key = (fields) => cdp.send('Input.dispatchKeyEvent', fields);
    await key({ type: 'rawKeyDown', key: 'Dead', code: 'Quote', windowsVirtualKeyCode: 222 });
    await key({ type: 'keyUp', key: 'Dead', code: 'Quote', windowsVirtualKeyCode: 222 });
    await key({ type: 'keyDown', key: 'e', code: 'KeyE', windowsVirtualKeyCode: 69, text: '\u00e9' });
    await key({ type: 'keyUp', key: 'e', code: 'KeyE', windowsVirtualKeyCode: 69 });
    // A key after the composition types at its key-down again.
    await page.keyboard.type('x');
    const screen = await web.waitFor(page, (s) => s.cell(4, 25).code === 'x'.charCodeAt(0), 'the x after the composition');
    assert.equal(screen.cell(4, 24).code, 130, 'the composed \u00e9, code 130');
    assert.equal(screen.text(4, 26, 3), '   ', 'nothing else typed');
    assert.deepEqual(errors, []);
  });

  test('a module that cannot be had is said in the bar', async () => {
    // A folder served without its module, as an install that copied only
    // the page would be.
    const partial = await web.serve(web.WEB_DIR, { without: ['/torva-asyncify.wasm'] });
    try {
      const { page } = await web.openPage(served.browser, `${partial.url}?suspend=asyncify`);
      await page.waitForFunction(() => /could not start/.test(document.getElementById('status').textContent));
      assert.match(await page.textContent('#status'), /^The game could not start: /);
      assert.equal((await web.watch(page)).runs, 0);
    } finally {
      partial.close();
    }
  });

  test('the page\'s Break button is Ctrl+Break', async () => {
    const { page, errors } = await web.openPage(served.browser, served.server.url);
    await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
    await page.click('#break');
    await web.waitFor(page, (s) => s.find('*Break*') && s.find(web.KEY_PROMPT), '*Break*');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'keys', 'the keys keep the focus');
    assert.deepEqual(errors, []);
  });

  test('a phone-sized viewport shows the whole picture, and a tap focuses the keys', async () => {
    const { page, errors } = await web.openPage(served.browser, served.server.url,
      { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    const screen = await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
    // 390 CSS pixels are 1170 device pixels: the picture at one to one,
    // every pixel its own, inside the viewport.
    assert.equal(screen.width, 1170);
    assert.equal(screen.scale, 1);
    const box = await page.locator('#screen').boundingBox();
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 390 && box.y + box.height <= 844, JSON.stringify(box));
    await page.evaluate(() => document.activeElement.blur());
    await page.tap('#keys');
    await page.waitForFunction(() => document.activeElement.id === 'keys');
    assert.deepEqual(errors, []);
  });

  test('at two device pixels a pixel, the picture is drawn at twice its size, crisp', async () => {
    const { page, errors } = await web.openPage(served.browser, served.server.url, { viewport: { width: 1000, height: 600 }, deviceScaleFactor: 2 });
    const screen = await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
    assert.equal(screen.width, 2000);
    assert.equal(screen.scale, 2);
    assert.deepEqual(errors, []);
  });
});
