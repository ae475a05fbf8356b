// The page's settings: the panel beside the picture, what the page keeps in local storage, and
// what the settings do to play, checked against the native program's headless runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {compareCanvas, gotoTick, gunX, launchBrowser, openGame, pageState, play, runHeadless,
        startServer, tempDir, tickTime} from './harness.js';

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

const kStoreKey = 'marbloon-settings';

function headless(name, lines) {
  const dir = path.join(fixtures, name);
  fs.mkdirSync(dir);
  runHeadless(dir, lines);
  return dir;
}

async function expectScreen(page, picture) {
  const result = await compareCanvas(page, picture);
  assert.deepEqual(result.differing, 0,
                   `${picture}: ${result.differing} pixels differ, first at ` +
                       JSON.stringify(result.first));
}

// A page whose local storage holds `text` when the game starts.
function storing(text) {
  const call = `localStorage.setItem(${JSON.stringify(kStoreKey)}, ${JSON.stringify(text)});`;
  return new Function(call);
}

// Waits until the game has shown its settings in the panel and takes changes.
async function panelReady(page) {
  await page.waitForFunction(() => {
    const fields = document.querySelector('#settings fieldset');
    return fields && !fields.disabled && document.querySelector('#settings td.names button');
  }, {timeout: 10000});
}

// What the panel shows.
function panel(page) {
  return page.evaluate(() => {
    const root = document.getElementById('settings');
    const keys = {};
    for (const cell of root.querySelectorAll('td.names')) {
      keys[cell.dataset.action] = [...cell.querySelectorAll('button')].map((b) => b.dataset.name)
                                      .join(' ');
    }
    const checked = (name) => root.querySelector(`input[name="${name}"]`).checked;
    return {
      keys,
      volume: Number(root.querySelector('input[name="volume"]').value),
      mute: checked('mute'),
      pause: checked('pause-on-focus-loss'),
      scanlines: checked('crt'),
      answer: root.querySelector('.answer').textContent,
      notes: [...root.querySelectorAll('.notes p')].map((p) => p.textContent),
    };
  });
}

// The panel's answer to a change, once the game has given it.
async function changed(page, act) {
  await page.evaluate(() => { window.shown = document.getElementById('settings').dataset.shown; });
  await act();
  // On the test's clock the game wakes for it only when what is due at this moment runs.
  await page.waitForFunction(() => {
    if (window.testClock) testClock.advanceTo(Date.now());
    return document.getElementById('settings').dataset.shown !== window.shown;
  }, {timeout: 5000});
  return panel(page);
}

async function pressForAction(page, action, key) {
  return changed(page, async () => {
    await page.click(`#settings button.add[data-action="${action}"]`);
    await page.keyboard.press(key);
  });
}

const stored = (page) => page.evaluate((key) => localStorage.getItem(key), kStoreKey);

describe('the settings panel', () => {
  test('its changes apply at once and are kept over a reload', async () => {
    const page = await openGame(browser, server);
    await panelReady(page);
    const defaults = await panel(page);
    assert.deepEqual(defaults.keys, {left: '4 kp4 left', right: '6 kp6 right',
                                     fire: '0 kp0 space', pause: 'p', leave: 'q'});
    assert.deepEqual([defaults.volume, defaults.mute, defaults.pause, defaults.scanlines],
                     [100, false, true, false]);

    let shown = await pressForAction(page, 'left', 'a');
    assert.equal(shown.keys.left, '4 kp4 left a');
    shown = await pressForAction(page, 'left', 'Space');
    assert.equal(shown.answer, 'the key "space" is fire already', 'a key has one job');
    assert.equal(shown.keys.left, '4 kp4 left a');
    shown = await changed(page, () => page.click('#settings button.key[data-name="kp4"]'));
    assert.equal(shown.keys.left, '4 left a');
    shown = await changed(page, () => page.click('#settings input[name="crt"]'));
    assert.ok(shown.scanlines);
    assert.ok(await page.evaluate(() => document.body.classList.contains('scanlines')));
    await changed(page, () => page.click('#settings input[name="pause-on-focus-loss"]'));
    shown = await changed(page, () => page.evaluate(() => {
      const volume = document.querySelector('#settings input[name="volume"]');
      volume.value = '40';
      volume.dispatchEvent(new Event('change'));
    }));
    assert.equal(shown.volume, 40);
    // Esc gives up a change.
    await page.click('#settings button.add[data-action="fire"]');
    await page.keyboard.press('Escape');
    assert.equal((await panel(page)).answer, '');

    const text = 'volume=40\nmute=false\npause-on-focus-loss=false\ncrt=scanlines\n' +
                 'keys.left=4 left a\nkeys.right=6 kp6 right\nkeys.fire=0 kp0 space\n' +
                 'keys.pause=p\nkeys.leave=q\n';
    assert.equal(await stored(page), text);
    await page.reload();
    await page.waitForFunction(() => window.Module && Module.marbloon);
    await panelReady(page);
    const kept = await panel(page);
    assert.deepEqual([kept.keys.left, kept.volume, kept.pause, kept.scanlines, kept.notes],
                     ['4 left a', 40, false, true, []]);
    assert.ok(await page.evaluate(() => document.body.classList.contains('scanlines')));

    await changed(page, () => page.click('#settings button.defaults'));
    assert.deepEqual(await panel(page), defaults);
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});

describe('keys of play', () => {
  test('a remapped key moves the gun in play, and neither it nor an arrow is a 4 on the menu',
       async () => {
    // The game's own keys as the page's settings make them: "a" steers left, "4" is nothing.
    const menu = ['50 key a', '51 key left', '52 key right', '60 key 1', '65 key space'];
    const steer = [];
    for (let t = 70; t < 90; t++) steer.push(`${t} key 4`);
    headless('remapped', [...menu, '68 screenshot start.png', ...steer,
                          '100 screenshot steered.png', '101 end']);
    const page = await openGame(browser, server, {clock: true, before: storing('keys.left=a\n')});
    await play(page, menu);
    assert.equal((await pageState(page)).state, 'running', 'the menu did not quit');
    await gotoTick(page, 68);
    await expectScreen(page, 'remapped/start.png');
    const start = await gunX(page);
    await play(page, [...steer.map((line) => line.replace(/key 4$/, 'key a')), '95 key 4']);
    await gotoTick(page, 100);
    await expectScreen(page, 'remapped/steered.png');
    assert.ok((await gunX(page)) < start - 20, 'the gun went left');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});

describe('the page losing the focus', () => {
  const blur = (page) => page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
  const hide = (page) => page.evaluate(() => {
    Object.defineProperty(document, 'hidden', {value: true, configurable: true});
    Object.defineProperty(document, 'visibilityState', {value: 'hidden', configurable: true});
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const cases = [
    {what: 'a blur pauses play', act: blur, paused: true},
    {what: 'a hidden page pauses play', act: hide, paused: true},
    {what: 'a blur and a hidden page pause it once', act: async (page) => {
      await blur(page);
      await hide(page);
    }, paused: true},
    {what: 'without the setting play goes on', act: blur, paused: false,
     settings: 'pause-on-focus-loss=false\n'},
  ];
  const start = ['40 key 1', '45 key space'];
  for (const c of cases) {
    test(c.what, async () => {
      const name = `focus-${cases.indexOf(c)}`;
      headless(name, [...start, ...(c.paused ? ['80 key p'] : []), '120 screenshot end.png',
                      '121 end']);
      const page = await openGame(browser, server, {
        clock: true, query: '?record', before: c.settings ? storing(c.settings) : null,
      });
      await play(page, start);
      await gotoTick(page, 79);
      await c.act(page);
      await page.evaluate((time) => testClock.jumpTo(time), tickTime(80));
      await gotoTick(page, 120);
      await expectScreen(page, `${name}/end.png`);
      // The pause is the game's own key in the recording, so a replay shows it too.
      const recording = await page.evaluate(async () => {
        const link = document.getElementById('recording');
        link.click();
        return (await fetch(link.href)).text();
      });
      assert.equal(/ key 70 19 /.test(recording), c.paused, recording);
      assert.deepEqual(page.errors, []);
      await page.context_.close();
    });
  }
});

// Rows of the page's picture of the canvas, each as the sum of its pixels' brightness.
async function shownRows(page) {
  const box = await page.evaluate(() => {
    const r = Module.canvas.getBoundingClientRect();
    return {x: Math.ceil(r.left), y: Math.ceil(r.top), width: Math.floor(r.width) - 1,
            height: Math.floor(r.height) - 1};
  });
  const picture = await page.screenshot({clip: box, encoding: 'base64'});
  return page.evaluate(async (png) => {
    const blob = await (await fetch(`data:image/png;base64,${png}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const scratch = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = scratch.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const rows = [];
    for (let y = 0; y < bitmap.height; y++) {
      let sum = 0;
      for (let i = y * bitmap.width * 4; i < (y + 1) * bitmap.width * 4; i += 4) {
        sum += data[i] + data[i + 1] + data[i + 2];
      }
      rows.push(sum);
    }
    return rows;
  }, picture);
}

describe('scanlines', () => {
  test('darken every other line the screen shows, and never the picture itself', async () => {
    headless('scanlines', ['60 screenshot menu.png', '61 end']);
    const page = await openGame(browser, server, {clock: true});
    await panelReady(page);
    await gotoTick(page, 60);
    const plain = await shownRows(page);
    await changed(page, () => page.click('#settings input[name="crt"]'));
    await gotoTick(page, 61);
    await expectScreen(page, 'scanlines/menu.png');  // the game's pixels, unfiltered
    const lined = await shownRows(page);
    assert.equal(lined.length, plain.length);
    // Each row with something on it is either as bright as before or clearly darker, and the
    // two kinds take turns.
    const kinds = [];
    for (let y = 0; y < plain.length; y++) {
      if (plain[y] < 5000) continue;
      const ratio = lined[y] / plain[y];
      assert.ok(ratio > 0.97 || (ratio > 0.45 && ratio < 0.65), `row ${y}: ${ratio.toFixed(2)}`);
      kinds.push({y, dark: ratio < 0.9});
    }
    assert.ok(kinds.length > 100, `${kinds.length} rows with something on them`);
    for (let i = 1; i < kinds.length; i++) {
      if (kinds[i].y !== kinds[i - 1].y + 1) continue;
      assert.notEqual(kinds[i].dark, kinds[i - 1].dark, `rows ${kinds[i].y - 1} and ${kinds[i].y}`);
    }
    await changed(page, () => page.click('#settings input[name="crt"]'));
    assert.deepEqual(await shownRows(page), plain, 'off again');
    await page.context_.close();
  });
});

describe('the bell', () => {
  // The largest sample of the tone the page would play; null when it has none.
  const loudest = (page) => page.evaluate(() => {
    const tone = Module.marbloon.tone;
    return tone ? tone.reduce((most, sample) => Math.max(most, Math.abs(sample)), 0) : null;
  });
  test('rings at the volume the settings give, and not at all muted', async () => {
    const cases = [
      {settings: '', level: 1},
      {settings: 'volume=40\n', level: 0.4},
      {settings: 'volume=0\n', level: null},
      {settings: 'mute=true\n', level: null},
    ];
    let full = null;
    for (const c of cases) {
      const page = await openGame(browser, server, {before: storing(c.settings)});
      await panelReady(page);
      const level = await loudest(page);
      full = full ?? level;
      if (c.level === null) {
        assert.equal(level, null, `${c.settings}: no tone, so the page never asks for sound`);
      } else {
        assert.ok(Math.abs(level / full - c.level) < 0.02, `${c.settings}: ${level} of ${full}`);
      }
      await page.context_.close();
    }
  });
});

describe('stored settings', () => {
  test('a browser that refuses storage plays with the defaults and says so once', async () => {
    headless('refused', ['60 screenshot menu.png', '61 end']);
    const page = await openGame(browser, server, {
      clock: true,
      before: () => Object.defineProperty(window, 'localStorage', {
        get() { throw new DOMException('The operation is insecure.', 'SecurityError'); },
      }),
    });
    await panelReady(page);
    await gotoTick(page, 60);
    await expectScreen(page, 'refused/menu.png');
    // Changes still hold for the visit.
    await changed(page, () => page.click('#settings input[name="mute"]'));
    const shown = await changed(page, () => page.click('#settings input[name="crt"]'));
    assert.ok(shown.mute && shown.scanlines);
    assert.deepEqual(shown.notes, ['This browser keeps no settings for this page: the settings ' +
                                   'last for this visit only.']);
    assert.equal((await pageState(page)).state, 'running');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  test('a bad stored value keeps its default, is said once and stays until a change',
       async () => {
    const bad = 'volume=120\nmute=true\nkeys.fire=left\n';
    const page = await openGame(browser, server);
    await page.evaluate((key, text) => localStorage.setItem(key, text), kStoreKey, bad);
    await page.reload();
    await page.waitForFunction(() => window.Module && Module.marbloon);
    await panelReady(page);
    let shown = await panel(page);
    assert.deepEqual(shown.notes, ['Some stored settings could not be used (volume wants a whole ' +
                                   'number from 0 to 100, not "120"), so they are the defaults ' +
                                   'for now']);
    assert.equal(shown.volume, 100);
    assert.ok(shown.mute, 'the good line stands');
    assert.equal(shown.keys.fire, '0 kp0 space', 'keys that clash are all the defaults');
    assert.equal(await stored(page), bad, 'nothing is lost before the player changes something');
    shown = await changed(page, () => page.click('#settings input[name="mute"]'));
    assert.equal(shown.notes.length, 1);
    assert.match(await stored(page), /^volume=100\nmute=false\n/);
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});
