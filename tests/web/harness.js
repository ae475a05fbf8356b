// Shared pieces of the browser tests: a local server for the page and the headless program's
// pictures, Debian's Chromium through puppeteer-core, a clock the test moves by hand, and the
// native program's headless runs to compare with.
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import puppeteer from 'puppeteer-core';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = process.env.MARBLOON_WEB || path.join(repo, 'build/web');
export const nativeBinary = process.env.MARBLOON_BINARY || path.join(repo, 'build/release/marbloon');

// BIOS ticks of a day, as the game counts them; the page's clock starts at noon, like a
// headless run's, so tick N of a script is the same moment in both.
const kTicksPerDay = 1573040;
const kNoonTick = 786520;
const kNoon = Date.UTC(2026, 0, 5, 12, 0, 0);
const kMidnight = Date.UTC(2026, 0, 5);

// The first millisecond of tick `n` counted from noon.
export function tickTime(n) {
  return kMidnight + Math.ceil(((kNoonTick + n) * 86400000) / kTicksPerDay);
}

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm', '.png': 'image/png',
                '.webmanifest': 'application/manifest+json'};

// Serves the page (the site in `site`) at / and `fixtures` at /fixtures/, on 127.0.0.1 only.
export async function startServer(fixtures, site = webDir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = url.pathname === '/' ? '/index.html' : url.pathname;
    const root = file.startsWith('/fixtures/') ? fixtures : site;
    if (file.startsWith('/fixtures/')) file = file.slice('/fixtures'.length);
    const full = path.join(root, path.normalize(file));
    fs.readFile(full, (error, data) => {
      if (error) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, {'Content-Type': kTypes[path.extname(full)] || 'application/octet-stream',
                          'Cache-Control': 'no-store'});
      res.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  // Closed, it takes no more requests: the page's network is gone.
  const close = () => {
    server.close();
    server.closeAllConnections();
  };
  return {url: `http://127.0.0.1:${server.address().port}/`, close};
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'});
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'marbloon-chromium-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-quic',
                '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: findChromium(), headless: true,
                                          userDataDir: profile, args});
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// Runs in the page before its own scripts: Date and setTimeout follow a clock that moves only
// when the test says, starting at `start`.
function installClock(start) {
  const RealDate = Date;
  let now = start;
  class TestDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(now);
      else super(...args);
    }
    static now() { return now; }
  }
  window.Date = TestDate;
  const timers = new Map();
  let nextId = 1;
  window.setTimeout = (fn, ms = 0, ...rest) => {
    const id = nextId++;
    timers.set(id, {at: now + Math.max(0, Number(ms) || 0), fn, rest});
    return id;
  };
  window.clearTimeout = (id) => timers.delete(id);
  window.testClock = {
    advanceTo(time) {
      for (;;) {
        let due = null;
        for (const [id, timer] of timers) {
          if (timer.at <= time && (!due || timer.at < due.timer.at)) due = {id, timer};
        }
        if (!due) break;
        timers.delete(due.id);
        now = Math.max(now, due.timer.at);
        due.timer.fn(...due.timer.rest);
      }
      now = Math.max(now, time);
    },
    // The clock at `time` at once, then what is due: input queued before a jump is there when
    // the game wakes at the new time, as a headless run delivers it.
    jumpTo(time) {
      now = Math.max(now, time);
      this.advanceTo(time);
    },
  };
}

// Runs in the page before its own scripts: the Gamepad API gives one pad of the standard
// mapping, which the test plugs in, presses and tilts (window.testPad).
export function virtualGamepad() {
  const kButtons = {a: 0, b: 1, x: 2, y: 3, lb: 4, rb: 5, back: 8, start: 9, up: 12, down: 13,
                    left: 14, right: 15};
  const button = (down) => ({pressed: down, touched: down, value: down ? 1 : 0});
  const pad = {id: 'Virtual pad (STANDARD GAMEPAD)', index: 0, connected: true,
               mapping: 'standard', timestamp: 0, axes: [0, 0, 0, 0],
               buttons: Array.from({length: 17}, () => button(false))};
  let plugged = false;
  Object.defineProperty(navigator, 'getGamepads', {
    configurable: true,
    value: () => [plugged ? pad : null, null, null, null],
  });
  window.testPad = {
    plug() {
      plugged = true;
      window.dispatchEvent(new Event('gamepadconnected'));
    },
    unplug() { plugged = false; },
    set(name, down) {
      if (!(name in kButtons)) throw new Error(`no pad button ${name}`);
      pad.buttons[kButtons[name]] = button(down);
      pad.timestamp++;
    },
    stick(x, y) {
      pad.axes[0] = x;
      pad.axes[1] = y;
      pad.timestamp++;
    },
  };
}

// A page of the game in a fresh profile of its own (its own IndexedDB). `clock`: the test's
// clock instead of the real one; `before`: a function run in the page before the game starts;
// `touch`: a touch screen; `viewport`: another screen (a phone's).
export async function openGame(browser, server, {clock = false, before = null, context = null,
                                                touch = false, viewport = null,
                                                query = ''} = {}) {
  const ctx = context || (await browser.createBrowserContext());
  const page = await ctx.newPage();
  await page.bringToFront();  // the pointer lock and the keys go to the page in front
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.setViewport(viewport || {width: 1024, height: 820, hasTouch: touch});
  await page.emulateTimezone('UTC');
  if (clock) await page.evaluateOnNewDocument(installClock, kNoon);
  if (before) await page.evaluateOnNewDocument(before);
  await page.goto(server.url + query);
  await page.waitForFunction(() => window.Module && Module.marbloon, {timeout: 10000});
  page.context_ = ctx;
  return page;
}

// Waits until the game has nothing to do but wait for the clock or for input.
export async function settle(page) {
  await page.waitForFunction(
      () => Module.marbloon.sleeping || document.body.dataset.state !== 'running',
      {timeout: 10000, polling: 5});
}

// Moves the test's clock to tick `n` and lets the game catch up.
export async function gotoTick(page, n) {
  await settle(page);
  await page.evaluate((time) => testClock.advanceTo(time), tickTime(n));
  await settle(page);
}

const kKeyNames = {space: 'Space', enter: 'Enter', esc: 'Escape', backspace: 'Backspace',
                   tab: 'Tab', left: 'ArrowLeft', right: 'ArrowRight', up: 'ArrowUp',
                   down: 'ArrowDown'};

// The middle of the page's element that `selector` finds, in CSS pixels.
async function middleOf(page, selector) {
  const box = await page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return {x: r.left + r.width / 2, y: r.top + r.height / 2};
  });
  return box;
}

// Plays script lines ("T key K", "T down K", "T up K", "T type TEXT") on a page with the
// test's clock, as the same lines play in a headless script: the keys of tick T wait in the
// page's queue until the clock reaches T. On a touch screen, "T tap LABEL" taps the on-screen
// control of that label, "T touch LABEL" puts a finger on it and "T lift LABEL" takes it off;
// "T text TEXT" is text from a phone's keyboard, into the focused field; "T pad ..." works the
// page's virtual gamepad.
export async function play(page, lines) {
  page.fingers_ = page.fingers_ || new Map();
  const ticks = new Map();
  for (const line of lines) {
    const tick = Number(line.split(' ')[0]);
    if (!ticks.has(tick)) ticks.set(tick, []);
    ticks.get(tick).push(line);
  }
  for (const [tick, group] of ticks) {
    await gotoTick(page, tick - 1);
    for (const line of group) {
      const [, command, ...rest] = line.split(' ');
      const argument = rest.join(' ');
      if (command === 'key') {
        await page.keyboard.press(kKeyNames[argument] || argument);
      } else if (command === 'down') {
        // A key already down goes down again as the browser's auto-repeat.
        await page.keyboard.down(kKeyNames[argument] || argument);
      } else if (command === 'up') {
        await page.keyboard.up(kKeyNames[argument] || argument);
      } else if (command === 'type') {
        for (const c of argument) await page.keyboard.press(c);
      } else if (command === 'tap') {
        const at = await middleOf(page, `#controls [aria-label="${argument}"]`);
        await page.touchscreen.tap(at.x, at.y);
      } else if (command === 'touch') {
        const at = await middleOf(page, `#controls [aria-label="${argument}"]`);
        page.fingers_.set(argument, await page.touchscreen.touchStart(at.x, at.y));
      } else if (command === 'lift') {
        await page.fingers_.get(argument).end();
        page.fingers_.delete(argument);
      } else if (command === 'text') {
        await page.keyboard.sendCharacter(argument);
      } else if (command === 'pad') {
        // "T pad plug", "T pad down A", "T pad up A", "T pad stick X Y" on virtualGamepad().
        await page.evaluate((what, args) => {
          if (what === 'plug' || what === 'unplug') testPad[what]();
          else if (what === 'stick') testPad.stick(Number(args[0]), Number(args[1]));
          else testPad.set(args[0], what === 'down');
        }, rest[0], rest.slice(1));
      } else if (command === 'click') {
        const [x, y] = rest.map(Number);
        await clickScreen(page, x, y);
      } else {
        throw new Error(`cannot play "${line}"`);
      }
    }
    await page.evaluate((time) => testClock.jumpTo(time), tickTime(tick));
    await settle(page);
  }
}

// Runs the native program on a headless script in `dir`; gives its standard output.
export function runHeadless(dir, lines) {
  fs.writeFileSync(path.join(dir, 'steps.txt'), lines.join('\n') + '\n');
  return execFileSync(nativeBinary, ['--headless', '--script', 'steps.txt'],
                      {cwd: dir, encoding: 'utf8'});
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'marbloon-web-'));
}

// Pixels of the canvas that differ from /fixtures/`name`, with the first one.
export async function compareCanvas(page, name) {
  return page.evaluate(async (url) => {
    const bitmap = await createImageBitmap(await (await fetch(url)).blob());
    const scratch = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = scratch.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const want = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const canvas = Module.canvas;
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height)
      return {size: `${canvas.width}x${canvas.height}`, differing: -1};
    const got = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let differing = 0;
    let first = null;
    for (let i = 0; i < want.length; i += 4) {
      if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2]) {
        if (!first) first = {x: (i / 4) % canvas.width, y: Math.floor(i / 4 / canvas.width)};
        differing++;
      }
    }
    return {differing, first};
  }, `/fixtures/${name}`);
}

// Clicks the screen pixel (x, y) of the 640 x 350 picture, wherever the page put it.
export async function clickScreen(page, x, y) {
  const box = await page.evaluate(() => {
    const r = Module.canvas.getBoundingClientRect();
    return {left: r.left, top: r.top, width: r.width, height: r.height};
  });
  await page.mouse.click(box.left + ((x + 0.5) * box.width) / 640,
                         box.top + ((y + 0.5) * box.height) / 350);
}

// The bytes of marbloon.dat as the page stored them in IndexedDB; null when there are none.
export async function storedScores(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const open = indexedDB.open('/scores');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('FILE_DATA')) return resolve(null);
      const get = db.transaction('FILE_DATA').objectStore('FILE_DATA').get('/scores/marbloon.dat');
      get.onsuccess = () => {
        db.close();
        resolve(get.result && get.result.contents ? Array.from(get.result.contents) : null);
      };
      get.onerror = () => reject(get.error);
    };
  }));
}

export const pageState = (page) => page.evaluate(() => ({
  state: document.body.dataset.state,
  status: document.getElementById('status').textContent,
  note: document.getElementById('note').textContent,
  canvasShown: getComputedStyle(Module.canvas).display !== 'none',
  pointer: document.body.dataset.pointer || 'free',
  lockRequests: Module.marbloon.lockRequests,
}));

// The x of the gun's middle, from its green pixels on the screen.
export function gunX(page) {
  return page.evaluate(() => {
    const data = Module.canvas.getContext('2d').getImageData(0, 290, 640, 20).data;
    let sum = 0;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] === 0 && data[i + 1] === 0xAA && data[i + 2] === 0) {
        sum += (i / 4) % 640;
        count++;
      }
    }
    return count ? sum / count : -1;
  });
}
