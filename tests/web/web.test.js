// The web build in headless Chromium, checked against the native program's headless runs.
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {compareCanvas, gotoTick, gunX, launchBrowser, nativeBinary, openGame, pageState, play,
        runHeadless, startServer, storedScores, tempDir, tickTime} from './harness.js';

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

// A headless run of `lines` in a folder of its own under the served fixtures; the folder, and
// the ticks at which the bell rang.
function headless(name, lines) {
  const dir = path.join(fixtures, name);
  fs.mkdirSync(dir);
  const output = runHeadless(dir, lines);
  const beeps = [...output.matchAll(/^beep at tick (\d+)$/gm)].map((m) => Number(m[1]));
  return {dir, beeps};
}

async function expectScreen(page, picture) {
  const result = await compareCanvas(page, picture);
  assert.deepEqual(result.differing, 0,
                   `${picture}: ${result.differing} pixels differ, first at ` +
                       JSON.stringify(result.first));
}

// The duck on the title screen, where a click opens the credits.
const kDuck = {x: 290, y: 215};

describe('the screens', () => {
  test('title, menu, instructions and credits are the headless pictures, pixel for pixel',
       async () => {
    // The page's click presses and releases the button at tick 120; the headless run needs a
    // tick for each.
    headless('screens', [
      '10 screenshot title.png', '60 screenshot menu.png', '61 key 3',
      '70 screenshot instructions.png', '71 key space', '120 mouse 290 215', '120 buttons 1',
      '121 buttons 0', '140 screenshot credits.png', '141 end',
    ]);
    const page = await openGame(browser, server, {clock: true});
    const steps = [
      {tick: 10, picture: 'title.png'},
      {tick: 60, picture: 'menu.png'},
      {tick: 61, key: '3'},
      {tick: 70, picture: 'instructions.png'},
      {tick: 71, key: 'space'},
      {tick: 120, key: 'click', at: kDuck},
      {tick: 140, picture: 'credits.png'},
    ];
    for (const step of steps) {
      if (step.key === 'click') await play(page, [`${step.tick} click ${step.at.x} ${step.at.y}`]);
      else if (step.key) await play(page, [`${step.tick} key ${step.key}`]);
      await gotoTick(page, step.tick);
      if (step.picture) await expectScreen(page, `screens/${step.picture}`);
    }
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  test('a still screen puts nothing on the canvas, and play only the rows that changed',
       async () => {
    const page = await openGame(browser, server, {clock: true});
    const shown = () => page.evaluate(() => ({frames: Module.marbloon.frames,
                                              rows: Module.marbloon.rowsPut}));
    await gotoTick(page, 40);
    const menu = await shown();
    assert.ok(menu.rows >= 350, 'the whole first picture');
    await gotoTick(page, 60);
    assert.deepEqual(await shown(), menu, 'the menu waiting for a key');
    await play(page, ['61 key 1', '66 key space']);
    await gotoTick(page, 80);
    const start = await shown();
    await gotoTick(page, 120);
    const end = await shown();
    const frames = end.frames - start.frames;
    assert.ok(frames >= 30, `the ducks fly (${frames} pictures in 40 ticks)`);
    const perFrame = (end.rows - start.rows) / frames;
    assert.ok(perFrame < 100, `${perFrame.toFixed(0)} rows a picture in play`);
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});

describe('held keys', () => {
  test('a key held from the menu leaves the screen it opened up', async () => {
    // Its repeats would dismiss the instructions at once and put the title back up.
    headless('held', ['60 screenshot menu.png', '61 key 3', '80 screenshot instructions.png',
                      '81 end']);
    const page = await openGame(browser, server, {clock: true});
    const held = [];
    for (let t = 61; t <= 79; t++) held.push(`${t} down 3`);
    await play(page, [...held, '80 up 3']);
    await gotoTick(page, 80);
    await expectScreen(page, 'held/instructions.png');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});

// Fire at every tick and sweep the gun with this pattern ('.' stands still): a timed game that
// clears rounds and beats the default best of 1100.
const kSweep = '6...44.6646.666.64...66....664...4.66.6.';
const kLastShot = 780;

function timedGameLines() {
  const lines = ['40 key 1', '45 key space'];
  for (let t = 46; t < kLastShot; t++) {
    lines.push(`${t} key 0`);
    const move = kSweep[(t - 46) % kSweep.length];
    if (move !== '.') lines.push(`${t} key ${move}`);
  }
  return lines;
}

describe('a whole timed game', () => {
  test('played with keys, its best score and name are kept over a reload, byte for byte',
       async () => {
    const name = [`${kLastShot + 30} type AB`, `${kLastShot + 30} key enter`];
    const endTick = kLastShot + 20;
    const {dir, beeps} = headless('timed', [
      ...timedGameLines(), `${endTick} screenshot end.png`, ...name,
      `${kLastShot + 200} screenshot title.png`, `${kLastShot + 201} end`,
    ]);
    const page = await openGame(browser, server, {clock: true});
    await play(page, timedGameLines());
    // The rounds' ends rang the bell, as in the headless run.
    const rung = beeps.filter((tick) => tick < kLastShot).length;
    assert.ok(rung > 0);
    assert.equal(await page.evaluate(() => Module.marbloon.bells), rung, 'rung');
    // Played through Web Audio once the sound has woken up.
    await page.waitForFunction((n) => Module.marbloon.bellsPlayed === n, {timeout: 5000}, rung);
    await gotoTick(page, endTick);
    await expectScreen(page, 'timed/end.png');
    await play(page, name);
    await gotoTick(page, kLastShot + 200);
    await expectScreen(page, 'timed/title.png');

    const desktop = Array.from(fs.readFileSync(path.join(dir, 'marbloon.dat')));
    assert.ok(desktop.length > 128, 'the headless game saved a best score');
    assert.deepEqual(await storedScores(page), desktop);

    // A new visit: the title and the menu under it show the new best.
    await page.reload();
    await page.waitForFunction(() => window.Module && Module.marbloon);
    await gotoTick(page, 60);
    await expectScreen(page, 'timed/title.png');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});

describe('a timed game on a slow machine', () => {
  // The game counts a second each time its clock passes a whole second, from the whole second
  // it started in: its 40 seconds end at the 40th whole second after the start (39 to 40 s of
  // wall time), however slowly the page runs. Play holds the pointer from the first pass until
  // 200 ms after the last, when no pass has reset the mouse since.
  const kHeldAfterPlayMs = 200;
  test('with the CPU four times slower, lasts its 40 seconds of wall time within 0.3 s',
       async (t) => {
    const page = await openGame(browser, server);
    const session = await page.createCDPSession();
    await session.send('Emulation.setCPUThrottlingRate', {rate: 4});
    await page.evaluate(() => {
      window.playMarks = [];
      new MutationObserver(() => playMarks.push({pointer: document.body.dataset.pointer,
                                                 at: Date.now()}))
          .observe(document.body, {attributes: true, attributeFilter: ['data-pointer']});
    });
    await page.keyboard.press('1');
    // Started a third into a second, the game's first pass falls in the second it started in.
    await new Promise((resolve) => setTimeout(resolve, 1300 - (Date.now() % 1000)));
    await page.keyboard.press('Space');
    // Play: a hold of the pointer of more than half a minute. The screen that waits for the
    // start holds it too, for a moment, as a pass does.
    const kPlayHeld = 30000;
    await page.waitForFunction(
        (held) => playMarks.some((mark, i) => mark.pointer === 'captured' &&
                                              playMarks[i + 1]?.pointer === 'free' &&
                                              playMarks[i + 1].at - mark.at > held),
        {timeout: 60000, polling: 250}, kPlayHeld);
    const all = await page.evaluate(() => playMarks);
    const first = all.findIndex((mark, i) => mark.pointer === 'captured' &&
                                             all[i + 1]?.pointer === 'free' &&
                                             all[i + 1].at - mark.at > kPlayHeld);
    const marks = all.slice(first, first + 2);
    const started = (marks[0].at % 86400000) / 1000;  // the page's time of day is UTC
    const due = Math.floor(started) + 40 - started;
    const lasted = (marks[1].at - kHeldAfterPlayMs - marks[0].at) / 1000;
    t.diagnostic(`lasted ${lasted.toFixed(3)} s, the game's clock ${due.toFixed(3)} s`);
    assert.ok(Math.abs(lasted - due) <= 0.3,
              `lasted ${lasted.toFixed(3)} s of the game's ${due.toFixed(3)}`);
    assert.ok(lasted > 39 - 0.3 && lasted < 40 + 0.3, `lasted ${lasted.toFixed(3)} s`);
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});

describe('the bell', () => {
  // Counts the audio contexts the page makes.
  const countContexts = () => {
    window.audioContexts = 0;
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor(...args) {
        super(...args);
        window.audioContexts++;
      }
    };
  };
  const cases = [
    {query: '', contexts: 1, played: true},
    {query: '?mute', contexts: 0, played: false},
  ];
  for (const c of cases) {
    test(`a full keyboard buffer rings the bell ${c.played ? 'aloud' : 'silently with ?mute'}`,
         async () => {
      const page = await openGame(browser, server, {clock: true, before: countContexts,
                                                    query: c.query});
      // A key is no bell: the sound waits for one.
      await play(page, ['3 key z']);
      await gotoTick(page, 4);
      assert.equal(await page.evaluate(() => window.audioContexts), 0, 'no sound before a bell');
      // Sixteen keys while the title stands: the sixteenth finds the buffer full.
      await play(page, ['5 type zzzzzzzzzzzzzzz']);
      await gotoTick(page, 10);
      assert.equal(await page.evaluate(() => window.audioContexts), c.contexts,
                   'audio contexts made');
      if (!c.played) {
        assert.equal(await page.evaluate(() => Module.marbloon.bellsPlayed), 0, 'no bell played');
      } else {
        // The tone plays, then the sound sleeps until the next bell, which wakes it again.
        const sleeps = (played) => page.waitForFunction(
            (n) => Module.marbloon.bellsPlayed === n && Module.marbloon.audio.state === 'suspended',
            {timeout: 5000}, played);
        await sleeps(1);
        await play(page, ['12 key z']);
        await gotoTick(page, 13);
        await sleeps(2);
        assert.equal(await page.evaluate(() => window.audioContexts), 1, 'the same context');
      }
      assert.deepEqual(page.errors, []);
      await page.context_.close();
    });
  }
});

// Starts a timed game on a page with the real clock and waits until play holds the pointer.
async function startPlay(page) {
  await page.waitForFunction(() => Module.marbloon.frames > 0);
  await new Promise((resolve) => setTimeout(resolve, 2300));  // the title's two seconds
  await page.keyboard.press('1');
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.pointerLockElement === Module.canvas,
                             {timeout: 5000});
  assert.equal((await pageState(page)).pointer, 'captured');
}

describe('the mouse', () => {
  test('play steers by the locked pointer\'s motion', async () => {
    const page = await openGame(browser, server);
    await startPlay(page);
    const start = await gunX(page);
    for (let i = 1; i <= 10; i++) {
      await page.mouse.move(600 + i * 15, 400);
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    await page.waitForFunction((x) => {
      const data = Module.canvas.getContext('2d').getImageData(0, 290, 640, 20).data;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 1] === 0xAA && data[i] === 0 && (i / 4) % 640 > x + 20) return true;
      }
      return false;
    }, {timeout: 5000}, start);
    assert.ok((await gunX(page)) > start + 20, 'the gun followed the mouse to the right');
    await page.context_.close();
  });

  const releases = [
    {name: 'a pause', act: (page) => page.keyboard.press('p')},
    {name: 'leaving the game', act: (page) => page.keyboard.press('q')},
    {name: 'the page losing focus',
     act: (page) => page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')))},
  ];
  for (const release of releases) {
    test(`play gives the pointer back on ${release.name}`, async () => {
      const page = await openGame(browser, server);
      await startPlay(page);
      await release.act(page);
      await page.waitForFunction(() => document.pointerLockElement === null, {timeout: 5000});
      assert.equal((await pageState(page)).pointer, 'free');
      await page.context_.close();
    });
  }

  test('a tap on a menu box is a click', async () => {
    headless('tap', ['60 mouse 410 314', '60 buttons 1', '61 buttons 0',
                     '70 screenshot instructions.png', '71 end']);
    const page = await openGame(browser, server, {clock: true, touch: true});
    await gotoTick(page, 60);
    const box = await page.evaluate(() => {
      const r = Module.canvas.getBoundingClientRect();
      return {left: r.left, top: r.top, width: r.width, height: r.height};
    });
    // The middle of "3) HOWTO".
    await page.touchscreen.tap(box.left + (410 * box.width) / 640,
                               box.top + (314 * box.height) / 350);
    await gotoTick(page, 70);
    await expectScreen(page, 'tap/instructions.png');
    await page.context_.close();
  });
});

describe('the end of the program', () => {
  test('"4" ends it and the page says so', async () => {
    const page = await openGame(browser, server, {clock: true});
    await play(page, ['60 key 4']);
    await page.waitForFunction(() => document.body.dataset.state === 'ended');
    const state = await pageState(page);
    assert.equal(state.status, 'Marbloon has ended. Reload to play again.');
    assert.equal(state.canvasShown, false, 'no frozen picture is left');
    await page.context_.close();
  });
});

describe('recordings', () => {
  test('?record offers the run as a download, which the native program replays as it went',
       async () => {
    const page = await openGame(browser, server, {clock: true, query: '?record'});
    await play(page, ['61 key 3', '71 key space', '200 key 4']);
    await page.waitForFunction(() => document.body.dataset.state === 'ended');
    const text = await page.evaluate(async () => {
      const link = document.getElementById('recording');
      link.click();
      return (await fetch(link.href)).text();
    });
    assert.match(text, /^marbloon recording 2\n/);
    assert.match(text, / end exit 0 [0-9a-f]{8} [0-9a-f]{4}\n$/);
    const dir = path.join(fixtures, 'page-recorded');
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'rec.txt'), text);
    const replayed = spawnSync(nativeBinary, ['--headless', '--replay', 'rec.txt'],
                               {cwd: dir, encoding: 'utf8'});
    assert.equal(replayed.stderr, '');
    assert.equal(replayed.status, 0, 'it ends on the screen the page ended on');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  // A headless run's recording, with its pictures at ticks 70 and 100.
  function recorded(name) {
    const dir = path.join(fixtures, name);
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'steps.txt'),
                     ['61 key 3', '70 screenshot instructions.png', '71 key space',
                      '100 screenshot title.png', '101 end', ''].join('\n'));
    execFileSync(nativeBinary, ['--headless', '--script', 'steps.txt', '--record', 'rec.txt'],
                 {cwd: dir});
    return dir;
  }

  test('?replay=URL shows a recording at its pace, and the player\'s keys do nothing to it',
       async () => {
    recorded('replay-url');
    const page = await openGame(browser, server,
                                {clock: true, query: '?replay=/fixtures/replay-url/rec.txt'});
    await play(page, ['40 key 1', '45 key 4']);  // a game, then quitting: not the recording's
    await gotoTick(page, 70);
    await expectScreen(page, 'replay-url/instructions.png');
    await gotoTick(page, 100);
    await expectScreen(page, 'replay-url/title.png');
    await gotoTick(page, 102);
    assert.equal((await pageState(page)).state, 'ended');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  test('a recording dropped on the page is replayed, and a missing one is said so', async () => {
    const dir = recorded('replay-drop');
    const page = await openGame(browser, server, {clock: true});
    const text = fs.readFileSync(path.join(dir, 'rec.txt'), 'utf8');
    await Promise.all([
      page.waitForNavigation(),
      page.evaluate((contents) => {
        const data = new DataTransfer();
        data.items.add(new File([contents], 'rec.txt'));
        document.dispatchEvent(
            new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
      }, text),
    ]);
    await page.waitForFunction(() => window.Module && Module.marbloon);
    assert.match(page.url(), /[?&]replay=dropped/);
    await gotoTick(page, 70);
    await expectScreen(page, 'replay-drop/instructions.png');

    await page.goto(server.url + '?replay=/fixtures/nowhere.txt');
    await page.waitForFunction(() => document.body.dataset.state === 'failed');
    assert.match((await pageState(page)).status, /cannot fetch the recording .*404/);
    await page.context_.close();
  });
});

describe('storage', () => {
  test('without IndexedDB the game plays and the page says the scores will not be kept',
       async () => {
    headless('visit', ['10 screenshot title.png', '60 key 1', '70 screenshot start.png',
                       '71 end']);
    const page = await openGame(browser, server, {
      clock: true,
      before: () => Object.defineProperty(window, 'indexedDB', {get: () => undefined}),
    });
    await gotoTick(page, 10);
    await expectScreen(page, 'visit/title.png');
    await play(page, ['60 key 1']);
    await gotoTick(page, 70);
    await expectScreen(page, 'visit/start.png');
    const state = await pageState(page);
    assert.equal(state.state, 'running');
    assert.match(state.note, /best scores will not be kept/);
    await page.context_.close();
  });

  // A reset of a best score is the quickest save: "*" writes the timed records.
  const refusals = [
    {error: 'QuotaExceededError', message: 'Disk full: marbloon.dat'},
    {error: 'UnknownError', message: 'Device I/O error: marbloon.dat'},
  ];
  for (const refusal of refusals) {
    test(`a save that IndexedDB refuses with ${refusal.error} ends the program with its message`,
         async () => {
      const page = await openGame(browser, server, {
        clock: true,
        before: new Function(`
          const put = IDBObjectStore.prototype.put;
          IDBObjectStore.prototype.put = function(...args) {
            if (window.refuseSaves) throw new DOMException('refused', '${refusal.error}');
            return put.apply(this, args);
          };`),
      });
      await gotoTick(page, 59);
      await page.evaluate(() => { window.refuseSaves = true; });
      await play(page, ['60 key *']);
      await page.waitForFunction(() => document.body.dataset.state === 'failed');
      const state = await pageState(page);
      assert.equal(state.status, `Marbloon stopped: ${refusal.message}. Reload to play again.`);
      // The message is on the screen too: white text on the bottom row.
      const white = await page.evaluate(() => {
        const data = Module.canvas.getContext('2d').getImageData(0, 336, 640, 14).data;
        let count = 0;
        for (let i = 0; i < data.length; i += 4) count += data[i] === 255 && data[i + 2] === 255;
        return count;
      });
      assert.ok(white > 50, `the error is printed on the screen (${white} white pixels)`);
      await page.context_.close();
    });
  }

  test('a tab that holds the file too long makes a save end with "Permission denied"',
       async () => {
    const page = await openGame(browser, server, {clock: true});
    const other = await page.context_.newPage();
    fs.writeFileSync(path.join(fixtures, 'blank.html'), '<!doctype html><title>other</title>');
    await other.goto(`${server.url}fixtures/blank.html`);  // same origin, same locks
    await other.evaluate(() => {
      navigator.locks.request('marbloon.dat', () => new Promise(() => {}));
    });
    await gotoTick(page, 60);
    await page.keyboard.press('*');
    // The save waits two seconds for the lock, then gives up as the desktop does.
    await page.evaluate((time) => testClock.advanceTo(time), tickTime(60) + 1900);
    assert.equal((await pageState(page)).state, 'running', 'still waiting for the lock');
    await page.evaluate((time) => testClock.advanceTo(time), tickTime(60) + 2100);
    await page.waitForFunction(() => document.body.dataset.state === 'failed');
    assert.equal((await pageState(page)).status,
                 'Marbloon stopped: Permission denied: marbloon.dat. Reload to play again.');
    await page.context_.close();
  });

  test('two tabs saving one after the other keep both saves', async () => {
    // Each tab loaded the file before the other saved; the second save must not put back
    // the first tab's old copy of the file.
    const tabs = headless('tabs', ['60 key -', '120 key *', '180 end']);
    const first = await openGame(browser, server, {clock: true});
    const second = await openGame(browser, server, {clock: true, context: first.context_});
    await gotoTick(second, 60);
    await first.bringToFront();
    await play(first, ['60 key -']);
    await gotoTick(first, 120);
    await second.bringToFront();
    await play(second, ['120 key *']);
    await gotoTick(second, 130);
    const desktop = Array.from(fs.readFileSync(path.join(tabs.dir, 'marbloon.dat')));
    assert.deepEqual(await storedScores(second), desktop);
    await first.context_.close();
  });
});
