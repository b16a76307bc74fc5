// The page's files as `cmake --install` gives them: one folder of static
// files, each with its precompressed .gz beside it, that a plain static
// server (Python's http.server) serves as they are, and the game plays.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import * as web from './support.mjs';

// The web build tree (TORVA_WEB_BUILD_DIR, else the page folder's parent).
const BUILD_DIR = process.env.TORVA_WEB_BUILD_DIR || path.dirname(web.WEB_DIR);
const cmake = process.env.CMAKE || 'cmake';
const problem = web.missing() ??
  (spawnSync('python3', ['--version']).status !== 0 ? 'no python3' : null) ??
  (fs.existsSync(path.join(BUILD_DIR, 'cmake_install.cmake')) ? null : 'no web build tree in ' + BUILD_DIR);

describe('the installed page', { skip: problem ?? false }, () => {
  let prefix;
  let server;
  let browser;
  before(async () => {
    prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'torva-web-install-'));
    const installed = spawnSync(cmake, ['--install', BUILD_DIR, '--prefix', prefix], { encoding: 'utf8' });
    assert.equal(installed.status, 0, installed.stderr);
    const port = await web.freePort();
    server = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1'], { cwd: prefix, stdio: 'ignore' });
    server.url = `http://127.0.0.1:${port}/`;
    for (let i = 0; i < 100; i++) {
      try {
        if ((await fetch(server.url)).ok) break;
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    browser = await web.launch();
  });
  after(async () => {
    await browser?.close();
    server?.kill('SIGTERM');
    if (prefix) fs.rmSync(prefix, { recursive: true, force: true });
  });

  test('is one folder of static files, each with its .gz', () => {
    const files = fs.readdirSync(prefix).sort();
    const plain = files.filter((f) => !f.endsWith('.gz'));
    assert.deepEqual(plain, ['index.html', 'torva-asyncify.js', 'torva-asyncify.wasm', 'torva-audio.js',
      'torva-jspi.js', 'torva-jspi.wasm', 'torva-page.js', 'torva-synth.wasm']);
    for (const file of plain) {
      const packed = zlib.gunzipSync(fs.readFileSync(path.join(prefix, file + '.gz')));
      assert.ok(packed.equals(fs.readFileSync(path.join(prefix, file))), file + '.gz holds ' + file);
    }
  });

  test('served by a plain static server, it plays', async () => {
    const { page, errors } = await web.openPage(browser, server.url);
    await web.waitFor(page, (s) => s.at(4, 1, web.SOUND_QUESTION), 'the sound question');
    await page.keyboard.press('n');
    await page.keyboard.press('Enter');
    await web.waitFor(page, (s) => s.at(14, 31, web.PLAYFIELD), 'the first game');
    await page.keyboard.type('-1');
    await page.keyboard.press('Enter');
    await web.waitFor(page, (s) => s.at(3, 20, web.TABLE_HEADER), 'the results table');
    await page.keyboard.press('Space');
    await web.waitFor(page, (s) => s.find(web.NOTICE_END), 'the closing notice');
    assert.equal((await web.waitForStatus(page)).status, 0);
    assert.deepEqual(errors, []);
  });
});
