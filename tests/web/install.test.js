// The page as an installed app: its manifest and icons, and its service worker, which keeps one
// release's files so that the page loads and plays with no network.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {gotoTick, gunX, launchBrowser, openGame, play, startServer, tempDir,
        webDir} from './harness.js';

let browser;
let fixtures;

before(async () => {
  fixtures = tempDir();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  fs.rmSync(fixtures, {recursive: true, force: true});
});

// A copy of the site of its own, to change as a new release would, on a server of its own.
async function serveCopy(name) {
  const site = path.join(fixtures, name);
  fs.cpSync(webDir, site, {recursive: true});
  return {site, server: await startServer(fixtures, site)};
}

// The worker has kept the release and controls the page.
async function kept(page) {
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, {timeout: 10000});
  return page.evaluate(async () => {
    const names = (await caches.keys()).filter((name) => name.startsWith('marbloon-'));
    const files = names.length ? (await (await caches.open(names[0])).keys()).length : 0;
    return {names, files};
  });
}

async function offlineReload(page, server) {
  server.close();
  await page.setOfflineMode(true);
  await page.reload();
  await page.waitForFunction(() => window.Module && Module.marbloon, {timeout: 10000});
}

describe('the page installed', () => {
  test('has nothing Chromium holds against installing it', async () => {
    const {server} = await serveCopy('installable');
    // The browser's own profile: nothing installs from a context as private as the others.
    const page = await openGame(browser, server, {context: browser.defaultBrowserContext()});
    await kept(page);
    const session = await page.createCDPSession();
    const {installabilityErrors} = await session.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    const manifest = await page.evaluate(async () => {
      const link = document.querySelector('link[rel="manifest"]');
      return (await fetch(link.href)).json();
    });
    assert.equal(manifest.display, 'standalone');
    assert.deepEqual(manifest.icons.map((icon) => icon.sizes), ['192x192', '512x512']);
    server.close();
    await page.close();
  });

  test('after one visit loads the title and plays a game with no network', async () => {
    const {server} = await serveCopy('offline');
    const page = await openGame(browser, server, {clock: true});
    const stored = await kept(page);
    assert.equal(stored.names.length, 1, 'one cache');
    assert.ok(stored.files >= 9, `the release's files kept (${stored.files})`);

    await offlineReload(page, server);
    await gotoTick(page, 10);
    assert.ok(await page.evaluate(() => Module.marbloon.frames) > 0, 'the title is drawn');
    const steps = ['40 key 1', '45 key space'];
    for (let t = 46; t < 90; t++) steps.push(`${t} key 0`, `${t} key 6`);
    await play(page, steps);
    await gotoTick(page, 60);
    assert.ok(await gunX(page) > 0, 'in play, the gun is there');
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });

  test('a new release replaces the kept one at the next visit, whole', async () => {
    const {site, server} = await serveCopy('release');
    const page = await openGame(browser, server);
    const first = await kept(page);

    // The next release: another page and another worker.
    const index = path.join(site, 'index.html');
    fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace(
        '<title>Marbloon V2.0</title>', '<title>Marbloon next</title>'));
    const worker = path.join(site, 'sw.js');
    fs.writeFileSync(worker, fs.readFileSync(worker, 'utf8').replace(
        /var kCache = '[^']*'/, 'var kCache = \'marbloon-next\''));
    await page.reload();
    await page.waitForFunction(() => window.Module && Module.marbloon, {timeout: 10000});
    assert.equal(await page.title(), 'Marbloon next', 'the new page at once');
    await page.waitForFunction(async () => {
      const names = (await caches.keys()).filter((name) => name.startsWith('marbloon-'));
      return names.length === 1 && names[0] === 'marbloon-next';
    }, {timeout: 10000, polling: 100});
    assert.notDeepEqual(first.names, ['marbloon-next']);

    // Kept now is the new release, all of it.
    await offlineReload(page, server);
    assert.equal(await page.title(), 'Marbloon next');
    assert.deepEqual(page.errors, []);
    await page.context_.close();
  });
});
