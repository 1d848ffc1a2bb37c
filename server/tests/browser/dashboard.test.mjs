// The dashboard of a real tockwell-stats in Debian's Chromium: it must show what the program
// sent, draw the plot, follow new reports without reloading and keep its figures while the
// server is away. The page's timers run on Playwright's clock, so each refresh happens when
// the test says so.
//
// Usage: node dashboard.test.mjs <tockwell-stats> [screenshot.png]   (or TOCKWELL_STATS=<path>)
// Run from a directory where `npm ci` has installed playwright-core. Exits 77 without Chromium
// (/usr/bin/chromium, or CHROMIUM=<path>).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const SKIPPED = 77;
const APP_KEY = '5f0c3a9e7d2b4c61a8e9f03b6d1c7e24';
const BLACK = 'Color(0xff000000)';
const WHITE = 'Color(0xffffffff)';
const REFRESH_MS = 5000;
const WAIT_MS = 15000;

const [serverBinary = process.env.TOCKWELL_STATS, screenshotPath = 'dashboard.png'] = process.argv.slice(2);
if (!existsSync(CHROMIUM)) {
  console.log(`skipped: no Chromium at ${CHROMIUM}`);
  process.exit(SKIPPED);
}
if (!serverBinary) {
  console.error('usage: node dashboard.test.mjs <tockwell-stats> [screenshot.png]');
  process.exit(2);
}
// npm ci puts playwright-core into the build tree, which is the working directory, not beside this file.
const { chromium } = createRequire(path.join(process.cwd(), 'package.json'))('playwright-core');

// A running tockwell-stats on 127.0.0.1 with its own database file.
class StatsServer {
  #process;
  url;

  static async start(database, port = 0) {
    const server = new StatsServer();
    await server.#launch(database, port);
    return server;
  }

  get port() {
    return new URL(this.url).port;
  }

  async #launch(database, port) {
    const options = ['--address', '127.0.0.1', '--port', String(port), '--database', database, '--key', APP_KEY];
    this.#process = spawn(serverBinary, options, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    this.#process.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => this.#process.once('exit', resolve));
    const announced = (async () => {
      for await (const line of readline.createInterface({ input: this.#process.stdout })) {
        const match = /dashboard at (http:\/\/127\.0\.0\.1:\d+)\//.exec(line);
        if (match) return match[1];
      }
      return null;
    })();
    this.url = await Promise.race([announced, exited.then(() => null)]);
    assert.ok(this.url, `tockwell-stats did not start: ${stderr.trim()}`);
  }

  async stop() {
    if (this.#process.exitCode === null && this.#process.signalCode === null) {
      const exited = new Promise((resolve) => this.#process.once('exit', resolve));
      this.#process.kill('SIGTERM');
      await exited;
    }
    assert.equal(this.#process.exitCode, 0, 'tockwell-stats should end with status 0 on SIGTERM');
  }
}

// Form encoding as the program does it: all but unreserved ASCII as %XX in upper case.
function formEncode(text) {
  return text.replace(/[^A-Za-z0-9\-._~]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);
}

// The requests of the Tockwell program, byte for byte: a new connection for each, closed after it.
class TockwellProgram {
  #server;

  constructor(server) {
    this.#server = server;
  }

  launch() {
    return this.#request('GET', `/api.php?type=add&appkey=${APP_KEY}`);
  }

  ping() {
    return this.#request('GET', `/api.php?type=addOnlineNumber&appkey=${APP_KEY}`);
  }

  // A click: the report, then, once it is answered with a JSON object, the online ping.
  async knock(merit, colour) {
    const other = merit >= 100 ? Math.floor(merit / 100) : merit;
    const fields = [['version', '1.4'], ['content', String(merit)], ['appkey', APP_KEY],
      ['other', String(other)], ['color', colour]];
    const body = fields.map(([name, value]) => `${formEncode(name)}=${formEncode(value)}`).join('&');
    const answer = JSON.parse(await this.#request('POST', '/app/muyu/repo.php', body));
    assert.ok(answer !== null && typeof answer === 'object' && !Array.isArray(answer), 'the report answer is no JSON object');
    await this.ping();
  }

  // Quick clicks from merit `first` on, one per colour given: all under way at once, as the program sends them.
  async knocks(first, colours) {
    await Promise.all(colours.map((colour, i) => this.knock(first + i, colour)));
  }

  #request(method, target, body) {
    const headers = { Connection: 'close' };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/x-www-form-urlencoded; charset=utf-8';
      headers['Content-Length'] = Buffer.byteLength(body);
    }
    return new Promise((resolve, reject) => {
      const request = http.request(`${this.#server.url}${target}`, { method, headers, agent: false }, (response) => {
        let answer = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => { answer += chunk; });
        response.on('end', () => (response.statusCode === 200
          ? resolve(answer)
          : reject(new Error(`${method} ${target}: ${response.statusCode} ${answer}`))));
      });
      request.on('error', reject);
      request.end(body);
    });
  }
}

// A fixed time zone in which it is now early afternoon: "today" began hours ago, and its
// midnight is not UTC's, so the page must say which midnight it means.
function afternoonZone(now = new Date()) {
  const hoursAhead = 12 - now.getUTCHours() || 1;
  const zone = `Etc/GMT${hoursAhead > 0 ? '-' : '+'}${Math.abs(hoursAhead)}`; // Etc/GMT signs are inverted
  const nowMinute = Math.floor(now.getTime() / 60000);
  const localMidnightMinute = Math.floor((nowMinute + hoursAhead * 60) / 1440) * 1440 - hoursAhead * 60;
  return { zone, localMidnightMinute };
}

const blacks = (count) => new Array(count).fill(BLACK);
const whites = (count) => new Array(count).fill(WHITE);
const FIGURE_IDS = ['launches-today', 'online-now', 'online-window', 'total-knocks', 'highest-merit',
  'black-knocks', 'black-share', 'white-knocks', 'white-share'];

async function shownFigures(page) {
  return page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent])),
    FIGURE_IDS);
}

// Waits until the page shows `expected`, then compares, so that a mismatch is reported in full.
async function expectFigures(page, expected) {
  await page.waitForFunction((want) => Object.entries(want).every(([id, text]) => document.getElementById(id).textContent === text),
    expected, { timeout: WAIT_MS }).catch(() => {});
  assert.deepEqual(await shownFigures(page), expected);
}

async function expectState(page, state) {
  await page.waitForSelector(`#status[data-state="${state}"]`, { timeout: WAIT_MS });
}

// Pixels of the series' colour in the top half of the plot: a zero line alone has none.
async function raisedLinePixels(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('#chart canvas');
    const hex = getComputedStyle(document.documentElement).getPropertyValue('--chart-line').trim();
    const line = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, Math.floor(canvas.height / 2));
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      const distance = Math.abs(data[i] - line[0]) + Math.abs(data[i + 1] - line[1]) + Math.abs(data[i + 2] - line[2]);
      if (data[i + 3] > 200 && distance < 60) count += 1;
    }
    return count;
  });
}

// The plot's legend while the pointer rests on its last minute: [time, knocks].
async function legendAtRightEnd(page) {
  const box = await page.locator('#chart .u-over').boundingBox();
  await page.mouse.move(box.x + box.width - 1, box.y + box.height / 2);
  const values = await page.locator('#chart .u-legend .u-series .u-value').allTextContents();
  await page.mouse.move(0, 0);
  return values;
}

// Minutes between two "h:mm AM" clock times, across midnight as well.
function clockDistance(a, b) {
  const minuteOfDay = (text) => {
    const [, hour, minute, half] = /^(\d{1,2}):(\d{2}) (AM|PM)$/.exec(text);
    return (Number(hour) % 12 + (half === 'PM' ? 12 : 0)) * 60 + Number(minute);
  };
  const distance = Math.abs(minuteOfDay(a) - minuteOfDay(b));
  return Math.min(distance, 1440 - distance);
}

async function chartSummary(page) {
  return page.textContent('#chart-summary');
}

describe('dashboard', { timeout: 120000 }, () => {
  const { zone, localMidnightMinute } = afternoonZone();
  const statsRequests = [];
  const requestsElsewhere = [];
  const failedResponses = [];
  const pageErrors = [];
  let directory;
  let server;
  let program;
  let browser;
  let page;

  before(async () => {
    directory = await mkdtemp(path.join(os.tmpdir(), 'tockwell-dashboard-'));
    server = await StatsServer.start(path.join(directory, 'stats.sqlite3'));
    program = new TockwellProgram(server);
    browser = await chromium.launch({ executablePath: CHROMIUM });
    const context = await browser.newContext({ locale: 'en-US', timezoneId: zone, viewport: { width: 1100, height: 900 } });
    await context.route((url) => url.host !== new URL(server.url).host, (route) => {
      requestsElsewhere.push(route.request().url());
      return route.abort();
    });
    page = await context.newPage();
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/stats') statsRequests.push(new URL(request.url()));
    });
    page.on('response', (response) => {
      if (response.status() >= 400) failedResponses.push(`${response.status()} ${response.url()}`);
    });
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.clock.install();
  });

  after(async () => {
    await browser?.close();
    await server?.stop().catch(() => {});
    if (directory) await rm(directory, { recursive: true, force: true });
  });

  it('shows the launches, pings and reports the program sent', async () => {
    await Promise.all([program.launch(), program.launch(), program.launch()]);
    await program.knocks(1, [...blacks(12), ...whites(8)]);
    await Promise.all([program.ping(), program.ping()]); // two drag starts

    await page.goto(server.url);
    await page.clock.pauseAt(Date.now() + 1000); // from here on, each refresh is the test's to start
    await expectFigures(page, {
      'launches-today': '3', 'online-now': '22', 'online-window': '5', 'total-knocks': '20', 'highest-merit': '20',
      'black-knocks': '12', 'black-share': '(60%)', 'white-knocks': '8', 'white-share': '(40%)',
    });
    await expectState(page, 'live');
  });

  it('asks for the figures since the viewer\'s own midnight', () => {
    assert.ok(statsRequests.length > 0);
    for (const url of statsRequests) assert.equal(url.searchParams.get('from'), String(localMidnightMinute));
  });

  it('draws every knock of the last day in the plot', async () => {
    assert.match(await chartSummary(page), /^20 knocks in the last 24 hours/);
    assert.ok(await raisedLinePixels(page) > 20, 'the series should rise above the zero line');
  });

  it('reads the plot in local time: its right end is the current minute', async () => {
    const [time, knocks] = await legendAtRightEnd(page);
    const clock = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', timeZone: zone });
    assert.ok(clockDistance(time, clock.format(new Date())) <= 2, `right end at ${time}, now ${clock.format(new Date())}`);
    assert.match(knocks, /^\d+$/);
  });

  it('follows new reports without reloading', async () => {
    await page.evaluate(() => { window.sameDocument = true; });
    await program.launch();
    await program.knocks(21, [...whites(5), ...blacks(5)]);

    await page.clock.runFor(REFRESH_MS);
    await expectFigures(page, {
      'launches-today': '4', 'online-now': '32', 'online-window': '5', 'total-knocks': '30', 'highest-merit': '30',
      'black-knocks': '17', 'black-share': '(57%)', 'white-knocks': '13', 'white-share': '(43%)',
    });
    assert.match(await chartSummary(page), /^30 knocks in the last 24 hours/);
    assert.equal(await page.evaluate(() => window.sameDocument), true, 'the page was reloaded');
  });

  it('keeps the last figures, marked as not updating, while the server is away', async () => {
    const before = await shownFigures(page);
    await server.stop();
    await page.clock.runFor(REFRESH_MS);
    await expectState(page, 'stale');
    assert.match(await page.textContent('#status'), /Not updating/);
    assert.deepEqual(await shownFigures(page), before);
    assert.match(await chartSummary(page), /^30 knocks/);

    server = await StatsServer.start(path.join(directory, 'stats.sqlite3'), server.port);
    await page.clock.runFor(REFRESH_MS);
    await expectState(page, 'live');
    assert.deepEqual(await shownFigures(page), before);
  });

  it('shows the largest count accepted exactly, on one line inside its card', async () => {
    await program.knock(1e12, BLACK);
    for (const width of [1100, 360]) {
      await page.setViewportSize({ width, height: 900 });
      await page.clock.runFor(REFRESH_MS);
      await page.waitForFunction(() => document.getElementById('highest-merit').textContent === '1,000,000,000,000',
        null, { timeout: WAIT_MS }).catch(() => {});
      const layout = await page.evaluate(() => {
        const value = document.getElementById('highest-merit');
        const text = document.createRange();
        text.selectNodeContents(value);
        const card = value.closest('.figure').getBoundingClientRect();
        const line = text.getBoundingClientRect();
        return { shown: value.textContent, lines: text.getClientRects().length,
          inside: line.left >= card.left && line.right <= card.right };
      });
      assert.deepEqual(layout, { shown: '1,000,000,000,000', lines: 1, inside: true }, `at ${width} px wide`);
    }
    await page.setViewportSize({ width: 1100, height: 900 });
  });

  it('is served whole by the server alone and raises no script error', async () => {
    await page.screenshot({ path: screenshotPath, fullPage: true });
    assert.deepEqual(failedResponses, []);
    assert.deepEqual(requestsElsewhere, []);
    assert.deepEqual(pageErrors, []);
  });
});
