// Renders the main screen in its typical states at the window's real size, saves
// screenshots under test-artifacts/ui/ and checks that nothing spills out of the window.

import assert from 'node:assert/strict';
import {test} from 'node:test';
import {areas, news, serverStats} from './fixtures.mjs';
import {fullState, saveShot, useBrowser} from './harness.mjs';

const session = useBrowser();

// Controls that overflow their box or the window show up as clipped or cut-off UI.
async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > window.innerWidth || doc.scrollHeight > window.innerHeight) problems.push('page scrolls');
    for (const node of document.querySelectorAll('button, .panel, .dock, .footer, .titlebar')) {
      if (node.closest('[hidden]') || node.closest('.menu') || node.offsetParent === null) continue;
      const r = node.getBoundingClientRect();
      if (r.right > window.innerWidth + 0.5 || r.bottom > window.innerHeight + 0.5 || r.left < -0.5) {
        problems.push(`${node.id || node.className} outside the window`);
      }
      if (node.tagName === 'BUTTON' && node.scrollWidth > node.clientWidth + 1) problems.push(`${node.id || node.textContent.trim()} clipped`);
    }
    for (const box of document.querySelectorAll('.dock-row, .footer, .links, .titlebar, .replay, .versions')) {
      if (box.scrollWidth > box.clientWidth + 1) problems.push(`${box.className} overflows`);
    }
    const pairs = [['.brand', '.window-buttons'], ['.links', '.versions'], ['.install', '#btn-browse'],
      ['#realm', '#lang'], ['#lang', '.replay'], ['#realm', '.replay'], ['.status', '.progress-pct']];
    for (const [a, b] of pairs) {
      const x = document.querySelector(a);
      const y = document.querySelector(b);
      if (!x || !y || x.offsetParent === null || y.offsetParent === null) continue;
      if (x.getBoundingClientRect().right > y.getBoundingClientRect().left + 0.5) problems.push(`${a} runs into ${b}`);
    }
    return problems;
  });
}

const screens = [
  ['ready', fullState(), true],
  ['updating', fullState({status: 'Downloading client... 1.2 GB of 4.8 GB (3.1 MB/s)', progress: 42, workerBusy: true, playEnabled: false, isInstalled: false}), true],
  ['first-run', fullState({status: 'Select a new or existing installation folder', progress: 0, installPath: '', recentPaths: [], isInstalled: false, playEnabled: false, clientType: 0, showLangFlag: false, langAvailable: [], launchExe: '', versions: {launcher: 'v4.7.8', hermes: '', addon: '', client: ''}}), false],
  ['launching-console', fullState({status: 'Launching...', isLaunching: true, playEnabled: false, showConsole: true, isRecording: true, canSaveReplay: true, realmIndex: 1, isDev: true}), true],
];

for (const [name, state, withFeed] of screens) {
  test(`screen "${name}" fits the window`, async () => {
    const p = await session.open();
    try {
      await p.host(state);
      if (withFeed) {
        await p.host({type: 'serverStats', data: serverStats});
        await p.host({type: 'areasData', data: areas});
        await p.host({type: 'newsData', data: news});
      }
      if (state.showConsole) {
        const lines = [
          '\u001b[36m[12:00:01]\u001b[0m Hermes Proxy: Version 3.9.1 (git 4f2a)',
          '\u001b[32m[12:00:01]\u001b[0m \u001b[1mModules:\u001b[0m Loading realm list from 127.0.0.1:3724',
          '\u001b[33m[12:00:02]\u001b[0m Warning: client build 42597 is newer than the tested one',
          '\u001b[31m[12:00:03] Error:\u001b[0m connection reset, retrying in 2 s',
          '[12:00:05] Logged in as <script>alert(1)</script>',
        ];
        for (const text of lines) await p.host({type: 'hermesLine', text});
      }
      await p.page.waitForTimeout(150);
      await saveShot(p.page, 'screen-' + name);
      assert.deepEqual(await layoutProblems(p.page), []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
}

test('menus and toasts stay inside the window', async () => {
  const p = await session.open();
  try {
    await p.host(fullState({recentPaths: [
      {path: 'C:\\Games\\QUORVEL', title: 'Main install', type: 1},
      {path: 'D:\\WoW\\Vanilla', title: '', type: 2},
      {path: 'E:\\Very\\Long\\Path\\To\\Some\\Installation\\That\\Goes\\On\\And\\On\\QUORVEL', title: 'A title that is exactly sixty characters long, give or take', type: 1},
    ]}));
    await p.host({type: 'notification', text: 'Replay saved'});
    await p.page.click('#install-path');
    await saveShot(p.page, 'menu-recent');
    const inside = () => p.page.evaluate(() => [...document.querySelectorAll('.menu:not([hidden]), .toast')].every((n) => {
      const r = n.getBoundingClientRect();
      return r.top >= 0 && r.left >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
    }));
    assert.equal(await inside(), true);
    await p.page.click('#lang-btn');
    await saveShot(p.page, 'menu-lang');
    assert.equal(await inside(), true);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
