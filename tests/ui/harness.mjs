// Shared setup for the page tests: serves ui/ over loopback HTTP (module scripts do not
// load from file://), starts Debian's Chromium headless through playwright-core and
// gives every page a fake launcher bridge shaped like window.chrome.webview.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import assert from 'node:assert/strict';
import {after, before} from 'node:test';
import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../..');
export const UI_DIR = path.join(REPO, 'ui');
export const ARTIFACTS = path.join(REPO, 'test-artifacts', 'ui');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

export function startServer(root = UI_DIR) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const file = path.join(root, decodeURIComponent(url.pathname));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store'});
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      resolve({base: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r))});
    });
  });
}

export function launchBrowser() {
  // Playwright itself gives each launch a fresh temporary --user-data-dir.
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Runs before any page script: records every posted action and lets the test push
// host messages to the page's 'message' listeners, as the launcher's bridge does.
function fakeBridge() {
  const listeners = [];
  window.__posted = [];
  window.__pageErrors = [];
  window.addEventListener('error', (e) => window.__pageErrors.push(String(e.message)));
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      window.__posted.push(message);
    },
    addEventListener(type, fn) {
      if (type === 'message') listeners.push(fn);
    },
    removeEventListener() {},
  };
  window.__hostSend = (data) => {
    for (const fn of listeners) fn({data});
  };
}

export async function openPage(browser, base, {width = 875, height = 585, timezoneId} = {}) {
  const context = await browser.newContext({viewport: {width, height}, deviceScaleFactor: 1, reducedMotion: 'reduce', timezoneId});
  await context.addInitScript(fakeBridge);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  await page.goto(base + '/index.html?v=test');
  await page.waitForFunction(() => window.__posted.length > 0);
  return {
    page,
    errors,
    context,
    // Every action the page posted, parsed; each must be a JSON text string.
    posted: async () => (await page.evaluate(() => window.__posted)).map((m) => {
      if (typeof m !== 'string') throw new Error('page posted a non-string: ' + JSON.stringify(m));
      return JSON.parse(m);
    }),
    clear: () => page.evaluate(() => {
      window.__posted.length = 0;
    }),
    host: (message) => page.evaluate((m) => window.__hostSend(m), message),
    close: () => context.close(),
  };
}

export function fullState(overrides = {}) {
  return {
    type: 'state',
    status: 'Ready to Play',
    progress: 100,
    installPath: 'C:\\Games\\QUORVEL',
    recentPaths: [
      {path: 'C:\\Games\\QUORVEL', title: 'Main install', type: 1},
      {path: 'D:\\WoW\\Vanilla', title: '', type: 2},
    ],
    isInstalled: true,
    isRecording: false,
    canSaveReplay: false,
    playEnabled: true,
    workerBusy: false,
    isLaunching: false,
    realmIndex: 0,
    isDev: false,
    clientType: 1,
    showConsole: false,
    showRecordingNotifications: true,
    showLangFlag: true,
    gameLocale: 'enUS',
    langAvailable: ['enUS', 'deDE', 'frFR'],
    launchExe: 'WowClassic41yd.exe',
    versions: {launcher: 'v4.7.8', hermes: 'v3.9.1', addon: 'v2.3.1', client: 'v1.14.2'},
    ...overrides,
  };
}

export function saveShot(page, name) {
  fs.mkdirSync(ARTIFACTS, {recursive: true});
  return page.screenshot({path: path.join(ARTIFACTS, name + '.png')});
}

// One page server and one browser for a test file. `open(options)` gives a fresh page;
// `withPage(fn, {state, clear, ...options})` also sends a full state (with the overrides given),
// optionally forgets what the page posted so far, runs `fn` and checks the page raised no errors.
export function useBrowser() {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  const open = (options) => openPage(browser, server.base, options);
  async function withPage(fn, {state, clear = false, ...options} = {}) {
    const p = await open(options);
    try {
      if (state) await p.host(fullState(state));
      if (clear) await p.clear();
      await fn(p);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
  return {open, withPage};
}
