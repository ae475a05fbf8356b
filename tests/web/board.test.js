// The page playing for a local marbloon-board on SQLite: a game's way onto the boards beside
// the picture, its replay from there, and what the page says when the board fails it.
import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {compareCanvas, gotoTick, launchBrowser, nativeBinary, openGame, play, runHeadless,
        startServer, tempDir} from './harness.js';

const boardBinary = process.env.MARBLOON_BOARD ||
                    path.join(path.dirname(nativeBinary), 'marbloon-board');
const kFakeTime = '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1';

let browser;
let server;
let fixtures;
let board;

// A port of 127.0.0.1 that nobody listens on now.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const {port} = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// marbloon-board on a free port, on a clock of the test's own: the board refuses a run sent
// sooner after its ticket than its play takes, and the page plays faster than that. Its time
// of day is the real one plus what forward() added.
async function startBoard(dir, allowOrigin) {
  const clock = path.join(dir, 'board-clock');
  let offset = 0;
  fs.writeFileSync(clock, '+0\n');
  const env = {...process.env, LD_PRELOAD: kFakeTime, FAKETIME_TIMESTAMP_FILE: clock,
               FAKETIME_NO_CACHE: '1', FAKETIME_DONT_FAKE_MONOTONIC: '1'};
  for (let attempt = 0;; attempt++) {
    const port = await freePort();
    const child = spawn(boardBinary, ['--listen', `127.0.0.1:${port}`,
                                      '--db', path.join(dir, 'board.db'),
                                      '--allow-origin', allowOrigin],
                        {env, stdio: ['ignore', 'ignore', 'pipe']});
    let log = '';
    const started = await new Promise((resolve) => {
      child.stderr.on('data', (data) => {
        log += data;
        if (log.includes(' on http://')) resolve(true);
      });
      child.on('exit', () => resolve(false));
    });
    // Another program may have taken the port in the meantime.
    if (!started && attempt < 3 && log.includes('cannot listen')) continue;
    assert.ok(started, `marbloon-board did not start: ${log}`);
    return {
      url: `http://127.0.0.1:${port}/`,
      forward(seconds) {
        offset += seconds;
        fs.writeFileSync(clock, `+${offset}\n`);
      },
      stop() {
        child.kill('SIGTERM');
        return new Promise((resolve) => child.on('exit', resolve));
      },
    };
  }
}

before(async () => {
  fixtures = tempDir();
  server = await startServer(fixtures);
  browser = await launchBrowser();
  board = await startBoard(fixtures, new URL(server.url).origin);
});

after(async () => {
  await board?.stop();
  await browser?.close();
  server?.close();
  fs.rmSync(fixtures, {recursive: true, force: true});
});

// Fire at every tick and sweep the gun: a timed game that beats the default best. The board
// takes the same inputs only once, so each player holds fire for a tick of their own.
const kSweep = '6...44.6646.666.64...66....664...4.66.6.';
const kLastShot = 780;

function timedGameLines(pause = 0) {
  const lines = ['40 key 1', '45 key space'];
  for (let t = 46; t < kLastShot; t++) {
    if (t !== 46 + pause) lines.push(`${t} key 0`);
    const move = kSweep[(t - 46) % kSweep.length];
    if (move !== '.') lines.push(`${t} key ${move}`);
  }
  return lines;
}
const kName = [`${kLastShot + 30} type AB`, `${kLastShot + 30} key enter`];

function headless(name, lines) {
  const dir = path.join(fixtures, name);
  fs.mkdirSync(dir);
  runHeadless(dir, lines);
  return dir;
}

async function expectScreen(page, picture) {
  const result = await compareCanvas(page, picture);
  assert.equal(result.differing, 0, `${picture}: ${result.differing} pixels differ, first at ` +
                                        JSON.stringify(result.first));
}

// The test's clock in steps of less than the score file's two seconds of patience: a lock
// asked for in a longer jump would see its time run out before it is granted.
async function stepTo(page, from, to) {
  for (let t = from + 10; t < to; t += 10) await gotoTick(page, t);
  await gotoTick(page, to);
}

const boardLine = (page) => page.evaluate(() => document.getElementById('board-line').textContent);

// The entries beside the canvas: rank, name, score and the link of each.
const entries = (page, game) => page.evaluate((game) =>
  Array.from(document.querySelectorAll(`#boards [data-game="${game}"] tr`))
      .filter((row) => row.querySelector('.name'))
      .map((row) => ({rank: row.querySelector('.rank').textContent,
                      name: row.querySelector('.name').textContent,
                      score: row.querySelector('.score').textContent,
                      link: row.querySelector('a').getAttribute('href')})), game);

async function playingFor(page, player) {
  await page.waitForFunction(
      (player) => document.getElementById('board-line').textContent.startsWith(
          `Playing for the board as ${player}:`),
      {timeout: 10000}, player);
}

describe('playing for a board', () => {
  test('a timed game lands on the board beside the canvas, and its link replays it as ' +
           'the headless replay ends', async () => {
    // The headless run of the same keys: its best score is the game's.
    const dir = headless('board-game', [...timedGameLines(), ...kName, `${kLastShot + 100} end`]);
    const saved = fs.readFileSync(path.join(dir, 'marbloon.dat'));
    const score = saved.readInt16LE(0);
    assert.ok(score > 1100, 'the headless game beat the default best');

    const page = await openGame(browser, server, {
      clock: true, query: `?board=${encodeURIComponent(board.url)}&player=Ann`});
    await playingFor(page, 'Ann');
    assert.deepEqual(await entries(page, 'timed'), []);
    board.forward(120);  // the game's minute of play has passed for the board
    await play(page, [...timedGameLines(), ...kName]);
    // The game ends a second after its last level; the name typed for the best waits for it.
    await stepTo(page, kLastShot + 30, kLastShot + 60);
    await page.waitForFunction(() => Module.marbloonBoard.sent === 1, {timeout: 20000});
    assert.equal(await boardLine(page), `Timed game ${score}: 1st today, 1st of all time.`);
    await page.waitForFunction(
        () => document.querySelector('#boards [data-game="timed"] .name'), {timeout: 10000});
    const [entry] = await entries(page, 'timed');
    assert.deepEqual({rank: entry.rank, name: entry.name, score: entry.score},
                     {rank: '1', name: 'Ann', score: String(score)});
    assert.deepEqual(await entries(page, 'shot'), []);

    // The board's recording of the run, replayed headless: its last screen.
    const link = new URL(entry.link, server.url);
    const runUrl = link.searchParams.get('replay');
    assert.match(runUrl, /^http:\/\/127\.0\.0\.1:\d+\/api\/v1\/runs\/\d+$/);
    const recording = await (await fetch(runUrl)).text();
    const replayDir = path.join(fixtures, 'board-replay');
    fs.mkdirSync(replayDir);
    fs.writeFileSync(path.join(replayDir, 'run.txt'), recording);
    execFileSync(nativeBinary, ['--headless', '--replay', 'run.txt', '--screenshot-at-end',
                                'last.png'], {cwd: replayDir, stdio: 'ignore'});
    assert.deepEqual(page.errors, []);
    await page.context_.close();

    // The link, followed: the page plays the run at its pace to the same last screen.
    const watch = await openGame(browser, server, {clock: true, query: link.search});
    await gotoTick(watch, kLastShot + 60);
    await watch.waitForFunction(() => document.body.dataset.state !== 'running');
    await expectScreen(watch, 'board-replay/last.png');
    assert.equal(await boardLine(watch), 'Watching a run of the board.');
    await watch.waitForFunction(
        () => document.querySelector('#boards [data-game="timed"] .name'), {timeout: 10000});
    assert.equal((await entries(watch, 'timed'))[0].name, 'Ann');
    assert.deepEqual(watch.errors, []);
    await watch.context_.close();
  });

  test('a game sent sooner than it can be played is refused in one line, and play goes on',
       async () => {
    const dir = headless('board-refused', [...timedGameLines(1),
                                           `${kLastShot + 60} screenshot end.png`,
                                           `${kLastShot + 61} end`]);
    assert.ok(fs.existsSync(path.join(dir, 'end.png')));
    const page = await openGame(browser, server, {
      clock: true, query: `?board=${encodeURIComponent(board.url)}&player=Bo`});
    await playingFor(page, 'Bo');
    await play(page, timedGameLines(1));
    await stepTo(page, kLastShot, kLastShot + 60);
    await page.waitForFunction(() => Module.marbloonBoard.sent === 1, {timeout: 20000});
    assert.equal(await boardLine(page),
                 'The board refused the game: the run was sent sooner after its ticket than ' +
                     'its play takes.');
    await expectScreen(page, 'board-refused/end.png');
    assert.ok(!(await entries(page, 'timed')).some((e) => e.name === 'Bo'));
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  test('a busy board gets the same game again when it asks, with the ticket\'s secret',
       async () => {
    // A board of the test's own: busy for the first run, then it takes it.
    const runs = [];
    const busy = http.createServer((request, response) => {
      response.setHeader('Access-Control-Allow-Origin', '*');
      if (request.method === 'OPTIONS') {
        response.writeHead(204, {'Access-Control-Allow-Methods': 'GET, POST',
                                 'Access-Control-Allow-Headers': 'Content-Type, Authorization'});
        response.end();
        return;
      }
      const json = (status, body, headers = {}) => {
        response.writeHead(status, {'Content-Type': 'application/json', ...headers});
        response.end(JSON.stringify(body));
      };
      if (request.url === '/api/v1/tickets') {
        return json(201, {ticket: '5eed', player: 'Dee', start_tick: 786520,
                          expires_at: '2030-01-01T00:00:00Z', secret: '5ec2e7'});
      }
      if (request.url === '/api/v1/runs') {
        runs.push(request.headers.authorization);
        if (runs.length === 1) {
          return json(429, {error: 'busy', reason: 'busy'},
                      {'Retry-After': '1', 'Access-Control-Expose-Headers': 'Retry-After'});
        }
        return json(201, {accepted: [{run: 1, game: 'timed', score: 2050, rank_today: 1,
                                      rank_all: 1}]});
      }
      json(200, {game: 'timed', entries: []});
    });
    await new Promise((resolve) => busy.listen(0, '127.0.0.1', resolve));
    const page = await openGame(browser, server, {
      clock: true, query: `?board=127.0.0.1:${busy.address().port}&player=Dee`});
    await playingFor(page, 'Dee');
    await play(page, timedGameLines(1));
    await stepTo(page, kLastShot, kLastShot + 60);
    // The busy answer comes while the game's end screen stands; the second it asks for passes.
    await stepTo(page, kLastShot + 60, kLastShot + 90);
    await page.waitForFunction(() => Module.marbloonBoard.sent === 2, {timeout: 20000});
    assert.equal(await boardLine(page), 'Timed game 2050: 1st today, 1st of all time.');
    assert.deepEqual(runs, ['Bearer 5ec2e7', 'Bearer 5ec2e7'], 'sent twice, with its secret');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
    busy.close();
  });

  test('an expired ticket is said so, and the next game plays for a new one', async () => {
    const page = await openGame(browser, server, {
      clock: true, query: `?board=${encodeURIComponent(board.url)}&player=Di`});
    await playingFor(page, 'Di');
    board.forward(5 * 3600);  // past the ticket's four hours
    await play(page, timedGameLines(2));
    await stepTo(page, kLastShot, kLastShot + 60);
    await page.waitForFunction(() => Module.marbloonBoard.fresh !== null, {timeout: 20000});
    assert.equal(await boardLine(page), 'The ticket had expired (a ticket is good for four ' +
                                            'hours): the next game plays for a new one.');
    board.forward(120);
    // Its name given, the game goes back to the title, where the program starts anew.
    await play(page, [`${kLastShot + 70} type DI`, `${kLastShot + 70} key enter`]);
    await stepTo(page, kLastShot + 70, kLastShot + 120);
    assert.equal(await page.evaluate(() => Module.marbloonBoard.renewed), 1);
    const later = 1000;
    await play(page, timedGameLines(3).map((line) => {
      const [tick, ...rest] = line.split(' ');
      return [Number(tick) + later, ...rest].join(' ');
    }));
    await stepTo(page, kLastShot + later, kLastShot + later + 60);
    await page.waitForFunction(() => Module.marbloonBoard.sent === 2, {timeout: 20000});
    const placed = (await boardLine(page)).match(/^Timed game (\d+): \d+(st|nd|rd|th) today/);
    assert.ok(placed, await boardLine(page));
    await page.waitForFunction(
        () => Array.from(document.querySelectorAll('#boards .name'))
                  .some((cell) => cell.textContent === 'Di'),
        {timeout: 10000});
    const mine = (await entries(page, 'timed')).filter((e) => e.name === 'Di');
    assert.deepEqual(mine.map((e) => e.score), [placed[1]], 'only the game after the new ticket');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  test('a name stays with the page that took it first, across reloads; another page is ' +
           'refused it in one line', async () => {
    const first = await openGame(browser, server, {
      query: `?board=${encodeURIComponent(board.url)}&player=Cy`});
    await playingFor(first, 'Cy');
    const key = await first.evaluate(() => localStorage.getItem('marbloon-board-key'));
    assert.match(key, /^[0-9a-f]{32}$/);

    // Another browser's page: a store of its own, so a key of its own.
    const second = await openGame(browser, server, {
      query: `?board=${encodeURIComponent(board.url)}&player=cY`});
    await second.waitForFunction(
        () => document.getElementById('board-line').textContent.startsWith('The board gave'),
        {timeout: 10000});
    assert.equal(await boardLine(second),
                 'The board gave no ticket: the name cY is kept for the player who took it ' +
                     'first (their player key): choose another name. Playing without the board.');
    assert.deepEqual(second.errors, []);
    await second.context_.close();

    await first.reload();
    await playingFor(first, 'Cy');
    assert.equal(await first.evaluate(() => localStorage.getItem('marbloon-board-key')), key);
    // The form takes the names the board does, and no other.
    await first.goto(server.url + `?board=${encodeURIComponent(board.url)}`);
    await first.waitForSelector('input[name="player"]');
    const valid = await first.evaluate(() => {
      const input = document.querySelector('input[name="player"]');
      return ['Ann', 'Zoë', 'a,b', ' Ann', 'x~!'].map((name) => {
        input.value = name;
        return input.checkValidity();
      });
    });
    assert.deepEqual(valid, [true, false, false, false, true]);
    assert.deepEqual(first.errors, []);
    await first.context_.close();
  });

  // The runs a page keeps for the board in IndexedDB, as it stored them.
  const keptRuns = (page) => page.evaluate(() => new Promise((resolve, reject) => {
    const open = indexedDB.open('marbloon-board');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('runs')) return resolve([]);
      const all = db.transaction('runs').objectStore('runs').getAll();
      all.onsuccess = () => {
        db.close();
        resolve(all.result);
      };
      all.onerror = () => reject(all.error);
    };
  }));

  async function onTheBoard(name) {
    const answer = await fetch(new URL('api/v1/boards/timed?period=day&limit=50', board.url));
    return (await answer.json()).entries.filter((entry) => entry.name === name);
  }

  // A game finished with the network cut is kept, secret and all, and lands when the board
  // can be reached again: the same visit online again, or a later visit.
  const kOffline = [
    {how: 'the network comes back', player: 'Ed', pause: 4, said: '',
     back: async (page) => {
       await page.setOfflineMode(false);
       return page;
     }},
    {how: 'the page is opened again', player: 'Flo', pause: 5,
     said: 'Kept from an earlier visit: ',
     back: async (page) => {
       const context = page.context_;
       await page.close();
       const again = await openGame(browser, server, {
         clock: true, context, query: `?board=${encodeURIComponent(board.url)}&player=Flo`});
       again.context_ = context;
       return again;
     }},
  ];
  for (const c of kOffline) {
    test(`a game played offline is kept and lands when ${c.how}`, async () => {
      const page = await openGame(browser, server, {
        clock: true, query: `?board=${encodeURIComponent(board.url)}&player=${c.player}`});
      await playingFor(page, c.player);
      board.forward(120);
      await page.setOfflineMode(true);
      await play(page, timedGameLines(c.pause));
      await stepTo(page, kLastShot, kLastShot + 60);
      await page.waitForFunction(() => Module.marbloonBoard.sent === 1, {timeout: 20000});
      assert.equal(await boardLine(page),
                   `The board at ${new URL(board.url).host} cannot be reached: the game is ` +
                       'kept in this browser and goes to the board once it can be reached.');
      const [kept, ...more] = await keptRuns(page);
      assert.deepEqual(more, []);
      assert.equal(kept.ticket, await page.evaluate(() => Module.marbloonBoard.ticketId));
      assert.match(kept.text, /^marbloon recording 2\n/);
      assert.match(kept.secret, /^[0-9a-f]+$/);
      assert.ok(!kept.text.includes(kept.secret), 'the recording does not carry the secret');
      assert.deepEqual(await onTheBoard(c.player), []);

      const later = await c.back(page);
      await later.waitForFunction(
          (said) => {
            const line = document.getElementById('board-line').textContent;
            return line.startsWith(said + 'Timed game ') ||
                   (said && line === said + 'the game is on the board already.');
          },
          {timeout: 20000}, c.said);
      // The page that kept it may still send it as it closes: either way it lands once.
      const landed = await onTheBoard(c.player);
      assert.equal(landed.length, 1, JSON.stringify(landed));
      const placed = (await boardLine(later)).match(/Timed game (\d+): \d+(st|nd|rd|th) today/);
      if (placed) assert.equal(String(landed[0].score), placed[1]);
      assert.deepEqual(await keptRuns(later), [], 'nothing kept once the board has it');
      assert.deepEqual(later.errors, []);
      await later.context_.close();
    });
  }

  // Boards that give no ticket, each said in one line before the game plays without it.
  const kNoTicket = [
    {
      name: 'no board to be reached',
      async open() {
        const port = await freePort();
        return {address: `127.0.0.1:${port}`, says: `The board at 127.0.0.1:${port} cannot be ` +
                                                    'reached', close() {}};
      },
    },
    {
      // A refused preflight looks like a network failure to the page: its health tells them apart.
      name: 'a board that takes no tickets from this page',
      async open() {
        const dir = tempDir();
        const other = await startBoard(dir, 'https://elsewhere.example');
        const host = new URL(other.url).host;
        return {address: host, says: `The board at ${host} takes no tickets from pages at ` +
                                     `${new URL(server.url).origin} (its operator can allow ` +
                                     'them with --allow-origin)',
                async close() {
                  await other.stop();
                  fs.rmSync(dir, {recursive: true, force: true});
                }};
      },
    },
    {
      name: 'a board that does not answer',
      async open() {
        const silent = net.createServer(() => {});  // takes the connection, never answers
        await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
        const host = `127.0.0.1:${silent.address().port}`;
        return {address: host, says: `The board at ${host} did not answer within 5 seconds`,
                close: () => silent.close()};
      },
    },
    {
      // A board of a later API: no route of version 1, and none of its refusals' reasons.
      name: 'a board that speaks another version of the API',
      async open() {
        const later = http.createServer((request, response) => {
          response.setHeader('Access-Control-Allow-Origin', '*');
          if (request.method === 'OPTIONS') {
            response.writeHead(204, {'Access-Control-Allow-Methods': 'GET, POST',
                                     'Access-Control-Allow-Headers': 'Content-Type'});
            response.end();
            return;
          }
          response.writeHead(404, {'Content-Type': 'application/json'});
          response.end('{"error": "not-found"}');
        });
        await new Promise((resolve) => later.listen(0, '127.0.0.1', resolve));
        const host = `127.0.0.1:${later.address().port}`;
        return {address: host,
                line: `The board at ${host} answers in another version of its API (HTTP 404); ` +
                      'this page speaks version 1. Playing without the board.',
                close: () => later.close()};
      },
    },
  ];
  for (const c of kNoTicket) {
    test(`with ${c.name}, the page says so in one line and the game plays as ever`, async () => {
      const dir = path.join(fixtures, 'board-down');
      if (!fs.existsSync(dir)) {
        headless('board-down', ['40 key 1', '45 key space', '100 screenshot play.png', '101 end']);
      }
      const target = await c.open();
      const page = await openGame(browser, server, {
        clock: true, query: `?board=${target.address}&player=Cy`});
      await page.waitForFunction(
          () => /playing without/i.test(document.getElementById('board-line').textContent),
          {timeout: 15000});
      assert.equal(await boardLine(page), target.line ||
                   `${target.says}: playing without it. Reload the page to try again.`);
      await play(page, ['40 key 1', '45 key space']);
      await gotoTick(page, 100);
      await expectScreen(page, 'board-down/play.png');
      assert.deepEqual(page.errors, []);
      await page.context_.close();
      await target.close();
    });
  }
});

describe('racing a ghost', () => {
  test('?ghost=best races the board\'s best: its outline moves over the canvas from the ' +
           'first pass, its score and name beside it', async () => {
    // A run on the board to race.
    const player = await openGame(browser, server, {
      clock: true, query: `?board=${encodeURIComponent(board.url)}&player=Gus`});
    await playingFor(player, 'Gus');
    board.forward(120);
    await play(player, [...timedGameLines(2), ...kName]);
    await stepTo(player, kLastShot + 30, kLastShot + 60);
    await player.waitForFunction(() => Module.marbloonBoard.sent === 1, {timeout: 20000});
    await player.context_.close();
    const best = (await (await fetch(`${board.url}api/v1/boards/timed?period=day&limit=1`))
                      .json()).entries[0];

    const page = await openGame(browser, server, {
      clock: true, query: `?board=${encodeURIComponent(board.url)}&ghost=best`});
    await play(page, ['40 key 1', '45 key space']);
    const ghost = () => page.evaluate(() => {
      const g = Module.marbloonGhost;
      const box = g.boxes[0] || null;
      const pixel = box ? Array.from(document.getElementById('canvas').getContext('2d')
                                         .getImageData(box[0], box[1], 1, 1).data) : null;
      return {shown: g.shown, box, pixel, caption: document.getElementById('ghost').textContent};
    });
    const seen = new Set();
    for (let tick = 46; tick < 90; tick++) {
      await gotoTick(page, tick);
      const now = await ghost();
      assert.ok(now.box, `the outline stands from the first pass (tick ${tick})`);
      seen.add(now.box[0]);
      // Half the ghost's colour over the black round the gun.
      assert.ok(Math.abs(now.pixel[0] - 0x18) <= 2 && Math.abs(now.pixel[1] - 0x80) <= 2 &&
                    Math.abs(now.pixel[2] - 0x68) <= 2,
                `the outline's corner is drawn over the picture: ${now.pixel}`);
      assert.match(now.caption, new RegExp(`^ghost ${best.name} \\d+`));
    }
    assert.ok(seen.size > 1, 'the outline moves with the ghost\'s gun');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  test('a ghost that cannot be had is one line, and the game plays without one', async () => {
    const page = await openGame(browser, server, {
      clock: true, query: `?board=127.0.0.1:${await freePort()}&ghost=best`});
    await play(page, ['40 key 1', '45 key space']);
    await gotoTick(page, 60);
    const line = await page.evaluate(() => document.getElementById('ghost').textContent);
    assert.match(line, /^No ghost: /);
    assert.equal(await page.evaluate(() => Module.marbloonGhost.shown), 0);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});

describe('watching a run', () => {
  // A short headless run's recording, served beside the page.
  function recorded() {
    const dir = path.join(fixtures, 'watched');
    if (!fs.existsSync(dir)) {
      fs.mkdirSync(dir);
      fs.writeFileSync(path.join(dir, 'steps.txt'),
                       ['40 key 1', '45 key space', '70 key q', '90 end', ''].join('\n'));
      execFileSync(nativeBinary, ['--headless', '--script', 'steps.txt', '--record', 'rec.txt',
                                  '--screenshot-at-end', 'last.png'], {cwd: dir});
    }
    return new URL('fixtures/watched/rec.txt', server.url).href;
  }

  const kScreens = [
    {name: 'a phone', beside: false,
     viewport: {width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true}},
    {name: 'a desktop', beside: true, viewport: {width: 1280, height: 800}},
  ];
  for (const c of kScreens) {
    const where = c.beside ? 'beside' : 'under';
    test(`on ${c.name}, the picture fits the width with the boards ${where} it, and the last ` +
             'screen stays with a way to watch again', async () => {
      const query = `?replay=${encodeURIComponent(recorded())}` +
                    `&board=${encodeURIComponent(board.url)}`;
      const page = await openGame(browser, server, {clock: true, viewport: c.viewport, query});
      await gotoTick(page, 100);
      await page.waitForFunction(() => document.body.dataset.state === 'ended');
      // Ten seconds on: the replay's last screen still stands.
      await page.evaluate(() => testClock.advanceTo(Date.now() + 10000));
      await expectScreen(page, 'watched/last.png');
      const layout = await page.evaluate(() => {
        const box = (element) => element.getBoundingClientRect().toJSON();
        return {canvas: box(Module.canvas), boards: box(document.getElementById('boards')),
                shown: getComputedStyle(Module.canvas).display !== 'none',
                scrollWidth: document.documentElement.scrollWidth,
                controls: document.getElementById('controls') !== null,
                status: document.getElementById('status').textContent,
                again: document.getElementById('watch-again')?.href};
      });
      assert.ok(layout.shown, 'the picture is shown');
      assert.equal(layout.controls, false, 'no controls to play with');
      assert.equal(layout.status, 'The replay has ended. Watch it again');
      assert.equal(layout.again, page.url());
      const width = c.viewport.width;
      assert.ok(layout.scrollWidth <= width, `nothing off the side (${layout.scrollWidth})`);
      assert.ok(layout.canvas.left >= 0 && layout.canvas.right <= width, JSON.stringify(layout));
      assert.ok(layout.boards.left >= 0 && layout.boards.right <= width, JSON.stringify(layout));
      if (c.beside) {
        assert.ok(layout.canvas.width >= 640, `a picture of ${layout.canvas.width} px`);
        assert.ok(layout.boards.left >= layout.canvas.right, JSON.stringify(layout));
      } else {
        assert.ok(layout.canvas.width >= width - 1, `a picture of ${layout.canvas.width} px`);
        assert.ok(layout.boards.top >= layout.canvas.bottom, JSON.stringify(layout));
      }
      assert.deepEqual(page.errors, []);
      await page.context_.close();
    });
  }
});
