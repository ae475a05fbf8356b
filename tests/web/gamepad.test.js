// A gamepad on the page, through the Gamepad API (stubbed in the page): it works the game as
// the window's controllers do, reaching it as its own keys and mouse, so that a game played
// with it replays the same anywhere.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {gotoTick, gunX, launchBrowser, nativeBinary, openGame, pageState, play, startServer,
        tempDir, virtualGamepad} from './harness.js';

let browser;
let server;
let fixtures;

before(async () => {
  fixtures = tempDir();
  server = await startServer(fixtures);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(fixtures, {recursive: true, force: true});
});

// The recording the page offers, as far as it has gone.
function recording(page) {
  return page.evaluate(async () => {
    const link = document.getElementById('recording');
    link.click();
    return (await fetch(link.href)).text();
  });
}

// What reached the game: the recording's keys and buttons, without their ticks and checks.
async function given(page) {
  return (await recording(page)).split('\n').filter((line) => / (key|buttons) /.test(line))
      .map((line) => line.split(' ').slice(1, -1).join(' '));
}

async function walk(page, from, to) {
  for (let t = from; t <= to; t++) await gotoTick(page, t);
}

const kTimedGame = ['40 key 1', '45 key space'];

describe('a gamepad', () => {
  test('steers by its stick and D-pad, fires with A, leaves with Back, and the run replays ' +
           'as it went', async () => {
    const page = await openGame(browser, server, {clock: true, before: virtualGamepad,
                                                  query: '?record&gamepad'});
    await play(page, [...kTimedGame, '50 pad plug']);
    await gotoTick(page, 52);
    const start = await gunX(page);
    assert.equal((await pageState(page)).pointer, 'captured', 'in play');

    await play(page, ['53 pad stick 1 0']);
    await walk(page, 54, 62);
    const right = await gunX(page);
    assert.ok(right > start + 40, `the stick took the gun right (${start} to ${right})`);
    await play(page, ['63 pad stick 0.1 0']);
    await walk(page, 64, 70);
    assert.equal(await gunX(page), right, 'a stick at rest moves nothing');
    await play(page, ['71 pad down left']);
    await walk(page, 72, 80);
    const left = await gunX(page);
    assert.ok(left < right - 20, `the D-pad took it left (${right} to ${left})`);
    await play(page, ['81 pad up left', '82 pad down a', '83 pad up a', '85 pad down a',
                      '86 pad up a', '100 pad down back', '101 pad up back']);
    await gotoTick(page, 110);
    assert.equal((await pageState(page)).pointer, 'free', 'Back left the game');
    assert.deepEqual(await given(page), ['key 31 02', 'key 20 39', 'buttons 1', 'buttons 0',
                                         'buttons 1', 'buttons 0', 'key 71 10']);

    // "4" on the title ends the program: the native replay of the recording ends on the same
    // screen, or fails.
    await play(page, ['120 key 4']);
    await gotoTick(page, 130);
    await page.waitForFunction(() => document.body.dataset.state === 'ended');
    const dir = path.join(fixtures, 'pad-recorded');
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'rec.txt'), await recording(page));
    const replayed = spawnSync(nativeBinary, ['--headless', '--replay', 'rec.txt'],
                               {cwd: dir, encoding: 'utf8'});
    assert.equal(replayed.stderr, '');
    assert.equal(replayed.status, 0, 'it ends on the screen the page ended on');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  // Each button on the title, on a page of its own: what reaches the game.
  const kButtons = [
    {button: 'start', gives: ['key 0d 1c'], what: 'Enter'},
    {button: 'back', gives: ['key 71 10'], what: '"q"'},
    {button: 'a', gives: ['buttons 1', 'buttons 0'], what: 'the left button'},
    {button: 'b', gives: ['buttons 2', 'buttons 0'], what: 'the right button'},
    {button: 'x', gives: [], what: 'nothing outside play'},
    {button: 'rb', gives: [], what: 'nothing outside play'},
    // The browser polls the pads for a page that listens: the player asks for it.
    {button: 'start', gives: [], what: 'nothing unless gamepads are asked for', asked: false},
  ];
  for (const c of kButtons) {
    test(`${c.button} is ${c.what}, once however long it is held`, async () => {
      const query = c.asked === false ? '?record' : '?record&gamepad';
      const page = await openGame(browser, server, {clock: true, before: virtualGamepad, query});
      await play(page, ['20 pad plug', `22 pad down ${c.button}`]);
      await walk(page, 23, 30);
      await play(page, [`31 pad up ${c.button}`]);
      await walk(page, 32, 40);
      assert.deepEqual(await given(page), c.gives);
      assert.deepEqual(page.errors, []);
      await page.context_.close();
    });
  }

  test('the settings panel turns gamepads on, gives a button a job that steers in play, and ' +
           'keeps both', async () => {
    const page = await openGame(browser, server, {clock: true, before: virtualGamepad});
    await page.waitForFunction(() => {
      const fields = document.querySelector('#settings fieldset');
      return fields && !fields.disabled;
    }, {timeout: 10000});
    await page.click('#settings input[name="gamepad"]');
    assert.equal(await page.evaluate(() => localStorage.getItem('marbloon-gamepad')), 'on');
    await play(page, ['20 pad plug']);
    await page.click('#settings button.add[data-action="left"]');
    assert.match(await page.$eval('#settings .answer', (e) => e.textContent),
                 /^Press a key or a pad's X, Y, LB or RB for left/);
    await page.evaluate(() => {
      window.shown = document.getElementById('settings').dataset.shown;
    });
    await page.evaluate(() => testPad.set('x', true));
    // The panel looks at the pads once a frame; the game answers at its next idle.
    await page.waitForFunction(() => {
      testClock.advanceTo(Date.now() + 1);
      return document.getElementById('settings').dataset.shown !== window.shown;
    }, {timeout: 5000});
    assert.equal(await page.$$eval('#settings td.names[data-action="left"] button',
                                   (keys) => keys.map((k) => k.dataset.name).join(' ')),
                 '4 kp4 left pad:x');
    assert.match(await page.evaluate(() => localStorage.getItem('marbloon-settings')),
                 /^keys\.left=4 kp4 left pad:x$/m);
    // The press that gave the job is the panel's: the game sees X again once it is let go.
    assert.equal(await page.evaluate(() => Module.settingsPanel.padTaken), 1 << 2);
    await page.evaluate(() => testPad.set('x', false));
    await page.waitForFunction(() => Module.settingsPanel.padTaken === 0, {timeout: 5000});

    // The tick the page's clock has come to (it started at noon), and a little more.
    const tick = 2 + await page.evaluate(
        () => Math.floor(((Date.now() - Date.UTC(2026, 0, 5, 12)) * 1573040) / 86400000));
    await play(page, [`${tick} key 1`, `${tick + 5} key space`]);
    await gotoTick(page, tick + 10);
    const start = await gunX(page);
    const presses = [];
    for (let t = tick + 11; t < tick + 31; t += 2) {
      presses.push(`${t} pad down x`, `${t + 1} pad up x`);
    }
    await play(page, presses);
    await gotoTick(page, tick + 35);
    assert.ok(await gunX(page) < start - 20, 'X took the gun left');
    assert.equal((await pageState(page)).state, 'running');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});
