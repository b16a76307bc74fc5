// The page's figures, measured in Debian's headless Chromium on the built
// page (build-web/web, or TORVA_WEB_DIR), each beside its baseline:
//
//   bytes    what a visitor fetches, gzipped as the installed .gz files are,
//            beside the 200 KB budget and the uncompressed bytes;
//   first    navigation to the first picture on the canvas, in a fresh
//            context each time, beside the page's own DOMContentLoaded;
//   echo     a key-down to the canvas showing its echo, for a key that
//            types a character and for one that does not (Backspace),
//            beside the key-down to the browser's next animation frame;
//   cpu      the page's main-thread busy time idle at a prompt with the
//            cursor blinking, with its wake-ups a second, and while the
//            title tune plays, beside a blank page's over the same time
//            and a bare canvas that has one text row's band put on it at
//            the cursor's rate (the window's figure is window_bench's).
//
// Run: node tests/bench/web_bench.mjs [asyncify|jspi] (needs the page's
// test packages: npm ci --prefix tests/web).

import fs from 'node:fs';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const web = await import(path.join(here, '../web/support.mjs'));

const variant = process.argv[2] || 'asyncify';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x, unit) => `${x.toFixed(unit === 'ms' ? 3 : 1)} ${unit}`;

const server = await web.serve(web.WEB_DIR);
const browser = await web.launch();
const url = `${server.url}?suspend=${variant}`;

// ---- bytes and the first picture
const firsts = [];
const loaded = [];
let fetched = [];
for (let i = 0; i < 10; i++) {
  server.served.length = 0;
  const { page, context } = await web.openPage(browser, url);
  await page.waitForFunction(() => window.torvaWatch.firstPicture !== null);
  await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
  const t = await page.evaluate(() => ({
    first: window.torvaWatch.firstPicture,
    dom: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
  }));
  firsts.push(t.first);
  loaded.push(t.dom);
  fetched = [...server.served];
  await context.close();
}
let gz = 0;
let raw = 0;
for (const { name, bytes } of fetched) {
  raw += bytes;
  const packed = path.join(web.WEB_DIR, name + '.gz');
  gz += fs.existsSync(packed) ? fs.statSync(packed).size : bytes;
}
console.log(`bytes (${variant}): ${(gz / 1024).toFixed(1)} KB gzipped [${fetched.map((f) => f.name).join(' ')}], ` +
  `budget 200 KB, uncompressed ${(raw / 1024).toFixed(1)} KB`);
console.log(`first picture (${variant}): median ${fmt(median(firsts), 'ms')} from navigation, ` +
  `DOMContentLoaded ${fmt(median(loaded), 'ms')}`);

// ---- key-down to echo
{
  const { page, context } = await web.openPage(browser, url);
  await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
  // The baseline: from a key-down to the browser's next animation frame,
  // when a picture drawn in step with the page's frames would show.
  await page.evaluate(() => {
    window.frames_ = [];
    window.addEventListener('keydown', () => {
      const down = performance.now();
      requestAnimationFrame(() => window.frames_.push(performance.now() - down));
    });
  });
  const echoes = { Digit5: [], Backspace: [] };
  for (let i = 0; i < 60; i++) {
    const key = i % 2 ? 'Backspace' : 'Digit5';
    await page.evaluate(() => { window.torvaWatch.keyEchoes.length = 0; });
    await page.keyboard.press(key);
    await page.waitForTimeout(40);
    echoes[key].push(...(await page.evaluate(() => window.torvaWatch.keyEchoes)));
  }
  const frames = await page.evaluate(() => window.frames_);
  const all = [...echoes.Digit5, ...echoes.Backspace];
  console.log(`key-down to echo (${variant}): median ${fmt(median(all), 'ms')}, max ${fmt(Math.max(...all), 'ms')} ` +
    `over ${all.length} keys (a digit ${fmt(median(echoes.Digit5), 'ms')}, Backspace ${fmt(median(echoes.Backspace), 'ms')}); ` +
    `key-down to the next animation frame ${fmt(median(frames), 'ms')}`);
  await context.close();
}

// ---- CPU: busy main-thread time per second
async function busy(page, seconds) {
  const session = await page.context().newCDPSession(page);
  await session.send('Performance.enable');
  const metric = async () => Object.fromEntries((await session.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const a = await metric();
  await page.waitForTimeout(seconds * 1000);
  const b = await metric();
  return ((b.TaskDuration - a.TaskDuration) / seconds) * 100;  // % of one core
}
// A bare canvas the size of the page's, on which a band of one text row
// is put at the cursor mark's rate (8 of 70 frames), drawn as the page
// draws: what the browser itself takes for such a picture.
function bareCanvas() {
  const canvas = document.createElement('canvas');
  canvas.width = 1000;
  canvas.height = 572;
  document.body.appendChild(canvas);
  const context = canvas.getContext('2d', { alpha: false, desynchronized: true });
  const rows = [new ImageData(720, 16), new ImageData(720, 16)];
  rows[0].data.fill(255);
  for (let i = 3; i < rows[1].data.length; i += 4) rows[1].data[i] = 255;
  let phase = 0;
  const blink = () => {
    phase ^= 1;
    context.putImageData(rows[phase], 140, 132);
    setTimeout(blink, Math.ceil(8000 / 70));
  };
  blink();
}
{
  const blank = await browser.newPage();
  await blank.goto('about:blank');
  const blankIdle = await busy(blank, 5);
  await blank.evaluate(bareCanvas);
  await blank.waitForTimeout(300);
  const canvasIdle = await busy(blank, 5);
  await blank.close();

  const { page, context } = await web.openPage(browser, url, { init: web.watchCanvas });
  await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
  const firesBefore = await page.evaluate(() => window.torvaCanvasWatch.fires.length);
  const prompt = await busy(page, 5);
  const wakes = ((await page.evaluate(() => window.torvaCanvasWatch.fires.length)) - firesBefore) / 5;
  await page.keyboard.press('Enter');  // sound on: the title tune plays for about 3 s
  const tune = await busy(page, 2.5);
  console.log(`cpu (${variant}): idle at the prompt ${prompt.toFixed(2)} % of a core (${wakes.toFixed(1)} wake-ups a second), ` +
    `while the title tune plays ${tune.toFixed(2)} % (main thread; the audio thread's worklet is not counted); ` +
    `a blank page ${blankIdle.toFixed(2)} %, a bare canvas with a row put at the cursor's rate ${canvasIdle.toFixed(2)} %`);
  await context.close();
}

await browser.close();
server.close();
