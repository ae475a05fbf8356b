// Figures for the web build: its download size, the time from page load to the first title
// frame, and what the page costs at the menu and in play. Run by scripts/bench-web; prints one
// report.
//   node bench.js [--runs N] [--against DIR] [--touch] [--ghost RECORDING]
// --against DIR measures the site in DIR too (another build's build/web), each run of it right
// after the same run of this one, so that both see the same machine; --touch measures this
// build again with its on-screen controls shown (?touch); --ghost RECORDING measures it again
// racing that recording, served as a board's run (?ghost=URL).
//
// CPU is summed over every process of the browser (the page's renderer, the GPU process, the
// audio service, the browser itself), from /proc/<pid>/task/*/schedstat, as a share of one core.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {parseArgs} from 'node:util';
import zlib from 'node:zlib';

import {launchBrowser, openGame, startServer, tempDir, webDir} from './harness.js';

const {values: options} = parseArgs({options: {runs: {type: 'string', default: '1'},
                                               against: {type: 'string'},
                                               touch: {type: 'boolean', default: false},
                                               ghost: {type: 'string'}}});
const kRuns = Math.max(1, Number(options.runs));
const kLoads = Number(process.env.BENCH_LOADS || 15);
const kMenuSeconds = 10;
const kPlaySeconds = 15;  // twice: a timed game lasts 40 s
const kGoals = {menu: 0.5, play: 4, active: 4, firstFrame: 80};  // % of a core, ms

// Fire at every tick and sweep the gun with this pattern ('.' stands still), as the tests'
// timed game does.
const kSweep = '6...44.6646.666.64...66....664...4.66.6.';
const kTickMs = 1000 / 18.2065;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return {median: sorted[Math.floor(sorted.length / 2)], min: sorted[0],
          max: sorted[sorted.length - 1]};
}

function spread(values, digits, unit) {
  const m = median(values);
  const f = (v) => v.toFixed(digits);
  if (values.length === 1) return `${f(m.median)}${unit}`;
  return `${f(m.median)}${unit} (${f(m.min)}-${f(m.max)}, ${values.length} runs)`;
}

// --- The browser's processes and their time on a CPU.

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return null;  // gone meanwhile
  }
}

// Every process under `root`, with its kind from Chromium's --type.
function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readProc(name, 'stat');
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const found = [];
  const walk = (pid) => {
    found.push(pid);
    for (const child of children.get(pid) || []) walk(child);
  };
  walk(root);
  return found.map((pid) => {
    const cmdline = readProc(pid, 'cmdline') || '';
    let kind = 'browser';
    const type = /--type=([\w-]+)/.exec(cmdline);
    if (type) kind = type[1];
    if (/AudioService/.test(cmdline)) kind = 'audio';
    if (kind === 'zygote') kind = 'browser';
    return {pid, kind};
  });
}

// Nanoseconds on a CPU of every thread of `pid`.
function cpuNs(pid) {
  let total = 0;
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return 0;
  }
  for (const tid of tasks) {
    const stat = readProc(`${pid}/task/${tid}`, 'schedstat');
    if (stat) total += Number(stat.split(' ')[0]);
  }
  return total;
}

function snapshot(root) {
  const time = new Map();
  for (const {pid, kind} of processTree(root)) time.set(pid, {kind, ns: cpuNs(pid)});
  return {time, at: process.hrtime.bigint()};
}

// Share of a core between two snapshots, in all and by kind of process.
function share(before, after) {
  const wallNs = Number(after.at - before.at);
  const kinds = {};
  let all = 0;
  for (const [pid, {kind, ns}] of after.time) {
    const used = ns - (before.time.get(pid)?.ns || 0);
    kinds[kind] = (kinds[kind] || 0) + (used / wallNs) * 100;
    all += (used / wallNs) * 100;
  }
  return {all, kinds};
}

// The keys of play come from the page itself, as the events a keyboard makes: DevTools' own
// input costs the browser 2-4 % of a core (see `input`), which a player's keyboard does not.
function playFromPage(sweep, tickMs, seconds) {
  const codes = {0: 'Digit0', 4: 'Digit4', 6: 'Digit6'};
  const press = (key) => {
    for (const type of ['keydown', 'keyup']) {
      document.dispatchEvent(new KeyboardEvent(type, {key, code: codes[key], bubbles: true}));
    }
  };
  return new Promise((resolve) => {
    const start = performance.now();
    let tick = 0;
    const step = () => {
      if (performance.now() - start >= seconds * 1000) {
        resolve();
        return;
      }
      press('0');
      const move = sweep[tick % sweep.length];
      if (move !== '.') press(move);
      tick++;
      setTimeout(step, Math.max(0, start + tick * tickMs - performance.now()));
    };
    step();
  });
}

const playInPage = (page) => page.evaluate(playFromPage, kSweep, kTickMs, kPlaySeconds);

async function playThroughDevTools(page) {
  const start = performance.now();
  for (let tick = 0; performance.now() - start < kPlaySeconds * 1000; tick++) {
    await page.keyboard.press('0');
    const move = kSweep[tick % kSweep.length];
    if (move !== '.') await page.keyboard.press(move);
    const next = start + (tick + 1) * kTickMs;
    await sleep(Math.max(0, next - performance.now()));
  }
}

// What the same keys cost on a page that only listens for them: sent through DevTools, or
// made by the page itself as in `active`, whose own timer and events are then not the game's.
async function inputAlone(browser, server, play) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.bringToFront();
    await page.goto(`${server.url}fixtures/listen.html`);
    await sleep(1000);
    const root = browser.process().pid;
    const before = snapshot(root);
    await play(page);
    return share(before, snapshot(root));
  } finally {
    await context.close();
  }
}

// --- One run on one site: the menu waiting, then a timed game in play.

async function measure(site, query = '', ghost = null) {
  const fixtures = tempDir();
  // --ghost FILE: the recording served as a board's run, raced as ?ghost=URL.
  let runs = null;
  if (ghost) {
    const text = fs.readFileSync(ghost);
    runs = http.createServer((request, response) => {
      response.writeHead(200, {'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*'});
      response.end(text);
    });
    await new Promise((resolve) => runs.listen(0, '127.0.0.1', resolve));
    query = `?ghost=http://127.0.0.1:${runs.address().port}/api/v1/runs/1`;
  }
  fs.writeFileSync(path.join(fixtures, 'listen.html'),
                   '<!doctype html><script>addEventListener("keydown", () => {});</script>');
  const server = await startServer(fixtures, site);
  const browser = await launchBrowser();
  const root = browser.process().pid;
  try {
    const page = await openGame(browser, server, {query});
    await page.waitForFunction(() => Module.marbloon.frames > 0);
    await sleep(3000);  // past the title, settled at the menu
    let before = snapshot(root);
    await sleep(kMenuSeconds * 1000);
    const menu = share(before, snapshot(root));

    // A timed game: first the ducks flying with the gun still, then the gun swept and fired
    // at every tick, as a player would.
    await page.keyboard.press('1');
    await page.keyboard.press('Space');
    await sleep(1000);
    before = snapshot(root);
    await sleep(kPlaySeconds * 1000);
    const play = share(before, snapshot(root));
    before = snapshot(root);
    await playInPage(page);
    const active = share(before, snapshot(root));
    before = snapshot(root);
    await playThroughDevTools(page);
    const devTools = share(before, snapshot(root));
    const frames = await page.evaluate(() => Module.marbloon.frames);
    if (frames < 10) throw new Error(`${site}: the page showed only ${frames} pictures`);
    await page.context_.close();  // the game stops, so that only the input is measured
    const input = await inputAlone(browser, server, playThroughDevTools);
    const pageInput = await inputAlone(browser, server, playInPage);
    return {menu, play, active, devTools, input, pageInput};
  } finally {
    await browser.close();
    server.close();
    runs?.close();
  }
}

async function firstFrames(site, query = '') {
  const server = await startServer(tempDir(), site);
  const browser = await launchBrowser();
  const times = [];
  try {
    for (let i = 0; i < kLoads; i++) {
      const page = await openGame(browser, server, {query});
      await page.waitForFunction(() => Module.marbloon.firstFrame !== undefined);
      times.push(await page.evaluate(() => Module.marbloon.firstFrame));
      await page.context_.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
  return times;
}

// Every file of the site, and all of them together: what a first visit downloads.
function sizes(site) {
  const lines = [];
  let total = 0;
  let totalGzipped = 0;
  const files = fs.readdirSync(site, {recursive: true})
      .filter((file) => fs.statSync(path.join(site, file)).isFile()).sort();
  for (const file of files) {
    const bytes = fs.readFileSync(path.join(site, file));
    const gzipped = zlib.gzipSync(bytes, {level: 9}).length;
    total += bytes.length;
    totalGzipped += gzipped;
    lines.push(`  ${file}: ${bytes.length} B, ${gzipped} B gzipped`);
  }
  lines.push(`  the site: ${total} B, ${totalGzipped} B gzipped`);
  return lines;
}

const sites = [{name: 'this build', dir: webDir}];
// --touch: the same page with its on-screen controls shown, beside it.
if (options.touch) sites.push({name: 'this build, the touch controls shown', dir: webDir,
                               query: '?touch'});
// --ghost FILE: the same page racing that recording as a ghost, beside it.
if (options.ghost) {
  sites.push({name: 'this build, racing a ghost', dir: webDir,
              ghost: path.resolve(process.env.BENCH_CALLER_DIR || '.', options.ghost)});
}
if (options.against) {
  const dir = path.resolve(process.env.BENCH_CALLER_DIR || '.', options.against);
  sites.push({name: 'against', dir});
}
for (const site of sites) {
  site.runs = [];
  site.firstFrames = await firstFrames(site.dir, site.query);
}
for (let run = 0; run < kRuns; run++) {
  for (const site of sites) site.runs.push(await measure(site.dir, site.query, site.ghost));
}

const goal = (value, limit) => (value <= limit ? 'ok' : `over ${limit}`);
for (const site of sites) {
  console.log(`${site.name}: ${site.dir}`);
  for (const line of sizes(site.dir)) console.log(line);
  const first = median(site.firstFrames);
  console.log(`  first title frame after page load: median ${first.median.toFixed(0)} ms ` +
              `(${first.min.toFixed(0)}-${first.max.toFixed(0)}, ${kLoads} loads) ` +
              `[goal ${kGoals.firstFrame} ms: ${goal(first.median, kGoals.firstFrame)}]`);
  const phases = {menu: `menu, waiting (${kMenuSeconds} s)`,
                  play: `timed game, the gun still (${kPlaySeconds} s)`,
                  active: `timed game, firing and sweeping at every tick (${kPlaySeconds} s)`,
                  devTools: `the same, the keys sent through DevTools (${kPlaySeconds} s)`,
                  input: `the same keys through DevTools to a page that only listens`,
                  pageInput: `the same keys made in the page, to a page that only listens`};
  for (const [phase, what] of Object.entries(phases)) {
    const all = site.runs.map((r) => r[phase].all);
    const kinds = [...new Set(site.runs.flatMap((r) => Object.keys(r[phase].kinds)))].sort();
    const parts = kinds.map((kind) =>
      `${kind} ${spread(site.runs.map((r) => r[phase].kinds[kind] || 0), 2, ' %')}`);
    const target = phase in kGoals
      ? ` [goal ${kGoals[phase]} %: ${goal(median(all).median, kGoals[phase])}]` : '';
    console.log(`  ${what}: ${spread(all, 2, ' %')} of one core, all processes${target}`);
    console.log(`    ${parts.join('; ')}`);
  }
}
