// Figures for the web build: its download size, the time from page load to the first title
// frame, and what an idle page costs. Run by scripts/bench-web; prints one report.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import {launchBrowser, openGame, startServer, tempDir, webDir} from './harness.js';

const kLoads = Number(process.env.BENCH_LOADS || 15);
const kIdleSeconds = 10;

function spread(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${median.toFixed(0)} ms (min ${sorted[0].toFixed(0)}, max ` +
         `${sorted[sorted.length - 1].toFixed(0)}, ${sorted.length} loads)`;
}

for (const file of ['marbloon.wasm', 'marbloon.js', 'index.html']) {
  const bytes = fs.readFileSync(path.join(webDir, file));
  const gzipped = zlib.gzipSync(bytes, {level: 9}).length;
  console.log(`${file}: ${(bytes.length / 1024).toFixed(1)} KB, ` +
              `${(gzipped / 1024).toFixed(1)} KB gzipped`);
}

const server = await startServer(tempDir());
const browser = await launchBrowser();
try {
  // From the start of navigation to the first picture on the canvas, each in a fresh profile.
  const firstFrames = [];
  for (let i = 0; i < kLoads; i++) {
    const page = await openGame(browser, server);
    await page.waitForFunction(() => Module.marbloon.firstFrame !== undefined);
    firstFrames.push(await page.evaluate(() => Module.marbloon.firstFrame));
    await page.context_.close();
  }
  console.log(`first title frame after page load: ${spread(firstFrames)}`);

  // The menu waits for a key: the page's main-thread time over a while, as a share of a core.
  const page = await openGame(browser, server);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const session = await page.createCDPSession();
  await session.send('Performance.enable');
  const metric = async (name) =>
    (await session.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
  const busy0 = await metric('TaskDuration');
  const wall0 = performance.now();
  await new Promise((resolve) => setTimeout(resolve, kIdleSeconds * 1000));
  const busy = (await metric('TaskDuration')) - busy0;
  const wall = (performance.now() - wall0) / 1000;
  console.log(`menu, waiting: ${((busy / wall) * 100).toFixed(2)} % of one core ` +
              `(main thread over ${wall.toFixed(1)} s)`);
  await page.context_.close();
} finally {
  await browser.close();
  server.close();
}
