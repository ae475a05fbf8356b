// The page on a phone: its on-screen controls, its field for the phone's keyboard and a page
// that stays put, in headless Chromium with a phone's screen and touch.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {compareCanvas, gotoTick, gunX, launchBrowser, openGame, play, runHeadless, startServer,
        storedScores, tempDir} from './harness.js';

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

const kPhones = [
  {name: 'portrait', width: 390, height: 844},
  {name: 'landscape', width: 844, height: 390},
];
const phoneScreen = (phone) => ({width: phone.width, height: phone.height, deviceScaleFactor: 3,
                                 isMobile: true, hasTouch: true,
                                 isLandscape: phone.width > phone.height});

// The same sweep as the keyboard's timed game: fire at every tick, '.' stands still.
const kSweep = '6...44.6646.666.64...66....664...4.66.6.';
const kLastShot = 780;
const kControl = {4: 'Left', 6: 'Right', 0: 'Fire'};

// The timed game as keys for a headless run, or as taps on the controls (`touch`).
function timedGameLines(touch) {
  const lines = ['40 key 1', '45 key space'];
  const press = (t, key) => lines.push(touch ? `${t} tap ${kControl[key]}` : `${t} key ${key}`);
  for (let t = 46; t < kLastShot; t++) {
    press(t, '0');
    const move = kSweep[(t - 46) % kSweep.length];
    if (move !== '.') press(t, move);
  }
  return lines;
}

async function expectScreen(page, picture) {
  const result = await compareCanvas(page, picture);
  assert.equal(result.differing, 0, `${picture}: ${result.differing} pixels differ, first at ` +
                                        JSON.stringify(result.first));
}

// The controls and the picture never overlap, and the page fits its screen.
async function layout(page) {
  return page.evaluate(() => {
    const canvas = Module.canvas.getBoundingClientRect();
    const overlapping = [...document.querySelectorAll('#controls button')].filter((b) => {
      const r = b.getBoundingClientRect();
      return r.left < canvas.right && r.right > canvas.left && r.top < canvas.bottom &&
             r.bottom > canvas.top;
    }).map((b) => b.getAttribute('aria-label'));
    const small = [...document.querySelectorAll('#controls .hold')].filter((b) => {
      const r = b.getBoundingClientRect();
      return r.width < 44 || r.height < 44;
    }).map((b) => b.getAttribute('aria-label'));
    return {overlapping, small, canvasTop: canvas.top, canvasBottom: canvas.bottom,
            height: innerHeight, scrollHeight: document.documentElement.scrollHeight,
            scrollWidth: document.documentElement.scrollWidth, width: innerWidth};
  });
}

describe('a whole timed game on the touch controls', () => {
  for (const phone of kPhones) {
    test(`in ${phone.name}, with the name typed on the phone's keyboard, ends as the keys do`,
         async () => {
      const name = `timed-${phone.name}`;
      const dir = path.join(fixtures, name);
      fs.mkdirSync(dir);
      runHeadless(dir, [
        ...timedGameLines(false), `${kLastShot + 20} screenshot end.png`,
        `${kLastShot + 30} type AB`, `${kLastShot + 30} key enter`,
        `${kLastShot + 200} screenshot title.png`, `${kLastShot + 201} end`,
      ]);
      const page = await openGame(browser, server, {clock: true, viewport: phoneScreen(phone)});
      const shown = await layout(page);
      assert.deepEqual(shown.overlapping, [], 'controls over the picture');
      assert.deepEqual(shown.small, [], 'controls smaller than a thumb');
      assert.ok(shown.canvasTop >= 0 && shown.canvasBottom <= shown.height, 'the picture shown');
      assert.ok(shown.scrollHeight <= shown.height && shown.scrollWidth <= shown.width,
                `the page fits: ${JSON.stringify(shown)}`);

      await play(page, timedGameLines(true));
      await gotoTick(page, kLastShot + 20);
      await expectScreen(page, `${name}/end.png`);
      // The field the keyboard button focuses takes the phone's text, which has no keys.
      await play(page, [`${kLastShot + 29} tap Keyboard`]);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'typing');
      await play(page, [`${kLastShot + 30} text A`, `${kLastShot + 30} text B`,
                        `${kLastShot + 30} key enter`]);
      await gotoTick(page, kLastShot + 200);
      await expectScreen(page, `${name}/title.png`);
      const desktop = Array.from(fs.readFileSync(path.join(dir, 'marbloon.dat')));
      assert.deepEqual(await storedScores(page), desktop);
      assert.deepEqual(page.errors, []);
      await page.context_.close();
    });
  }
});

describe('the touch controls', () => {
  const phone = phoneScreen(kPhones[1]);

  test('a finger held on a control repeats it as a held key, and lifted stops it', async () => {
    const page = await openGame(browser, server, {clock: true, viewport: phone});
    await play(page, ['40 key 1', '45 key space']);
    await gotoTick(page, 60);
    const start = await gunX(page);
    await play(page, ['61 tap Right']);
    await gotoTick(page, 70);
    const tapped = await gunX(page);
    assert.ok(tapped > start, `a tap moves the gun (${start} to ${tapped})`);
    await play(page, ['71 touch Right']);
    await gotoTick(page, 111);
    const held = await gunX(page);
    assert.ok(held - tapped > 4 * (tapped - start),
              `held, the gun goes on (${tapped} to ${held}, a tap moved it ${tapped - start})`);
    assert.ok(await page.evaluate(() => Module.controls.repeats) > 0, 'repeats');
    await play(page, ['112 lift Right']);
    await gotoTick(page, 115);
    const lifted = await gunX(page);
    await gotoTick(page, 130);
    assert.equal(await gunX(page), lifted, 'lifted, the gun stands');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  const hiddenKeys = [
    {key: 'F', asks: 'timed game\'s length'},
    {key: '~', asks: 'shot game\'s shots'},
  ];
  for (const c of hiddenKeys) {
    test(`the hidden key ${c.key} on the page asks for the ${c.asks} as the keyboard's does`,
         async () => {
      const name = `hidden-${c.key === 'F' ? 'f' : 'tilde'}`;
      const dir = path.join(fixtures, name);
      fs.mkdirSync(dir);
      runHeadless(dir, [`41 key ${c.key}`, '60 screenshot asked.png', '61 end']);
      const page = await openGame(browser, server, {clock: true, viewport: phone});
      await gotoTick(page, 40);
      await play(page, [`41 tap Key ${c.key}`]);
      await gotoTick(page, 60);
      await expectScreen(page, `${name}/asked.png`);
      assert.deepEqual(page.errors, []);
      await page.context_.close();
    });
  }

  const shown = [
    {what: 'a phone', viewport: phone, query: '', controls: true},
    {what: 'a desktop', viewport: null, query: '', controls: false},
    {what: 'a desktop with ?touch', viewport: null, query: '?touch', controls: true},
    {what: 'a phone with ?touch=off', viewport: phone, query: '?touch=off', controls: false},
  ];
  for (const c of shown) {
    test(`on ${c.what} the controls are ${c.controls ? 'shown' : 'not there'}`, async () => {
      const page = await openGame(browser, server, {viewport: c.viewport, query: c.query});
      assert.equal(await page.evaluate(() => !!document.getElementById('controls')), c.controls);
      await page.context_.close();
    });
  }
});

describe('the page on a phone', () => {
  test('neither scrolls nor zooms on a double tap or a swipe', async () => {
    const page = await openGame(browser, server, {viewport: phoneScreen(kPhones[0])});
    const view = () => page.evaluate(() => ({scale: visualViewport.scale, x: scrollX,
                                             y: scrollY}));
    const still = {scale: 1, x: 0, y: 0};
    // Under the picture and the controls, where nothing takes the touch.
    const at = {x: 195, y: 830};
    for (let i = 0; i < 2; i++) await page.touchscreen.tap(at.x, at.y);
    await new Promise((resolve) => setTimeout(resolve, 600));
    assert.deepEqual(await view(), still, 'after a double tap');
    const finger = await page.touchscreen.touchStart(at.x, at.y);
    for (let y = at.y; y > at.y - 400; y -= 40) await finger.move(at.x, y);
    await finger.end();
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(await view(), still, 'after a swipe');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).userSelect), 'none');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});
