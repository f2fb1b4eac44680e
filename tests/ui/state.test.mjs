// A state message drives every visible field; the Play button follows the launcher's flags.

import assert from 'node:assert/strict';
import {test} from 'node:test';
import {fullState, useBrowser} from './harness.mjs';

const session = useBrowser();

const withPage = (fn) => session.withPage(fn);

test('the page asks for its state first, with how long its own start took', () => withPage(async (p) => {
  const raw = await p.page.evaluate(() => window.__posted.slice());
  const {action, parsedMs, modulesMs, readyMs, ...rest} = JSON.parse(raw[0]);
  assert.equal(action, 'ready');
  assert.deepEqual(rest, {});
  for (const ms of [parsedMs, modulesMs, readyMs]) assert.ok(Number.isInteger(ms) && ms >= 0, raw[0]);
  assert.ok(parsedMs <= modulesMs && modulesMs <= readyMs, raw[0]);
}));

test('a state message renders every field', () => withPage(async ({page, host}) => {
  await host(fullState({
    status: 'Say "hi" to C:\\temp\\x',
    progress: 37,
    workerBusy: true,
    playEnabled: false,
    installPath: 'E:\\Games\\QUORVEL',
    recentPaths: [
      {path: 'E:\\Games\\QUORVEL', title: 'Raid box', type: 1},
      {path: 'F:\\Old\\Vanilla', title: '', type: 2},
    ],
    isInstalled: true,
    isRecording: true,
    canSaveReplay: true,
    realmIndex: 1,
    isDev: true,
    clientType: 2,
    showConsole: true,
    showLangFlag: true,
    gameLocale: 'deDE',
    langAvailable: ['enUS', 'deDE', 'ruRU'],
    launchExe: 'Wow_tweaked.exe',
    versions: {launcher: 'v4.7.8-dev', hermes: 'v3.9.1', addon: 'v2.3.1', client: 'v1.12.1'},
  }));
  const view = await page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    return {
      status: q('#status').textContent,
      progressNow: q('#progress').getAttribute('aria-valuenow'),
      progressWidth: q('#progress-fill').style.width,
      progressPct: q('#progress-pct').textContent,
      installPath: q('#install-text').textContent,
      installedMark: !q('#install-ok').hidden,
      clientType: q('#install-type').textContent,
      recordPressed: q('#btn-record').getAttribute('aria-pressed'),
      recordLabel: q('#record-label').textContent,
      saveEnabled: !q('#btn-save-replay').disabled,
      play: [q('#play-label').textContent, q('#btn-play').disabled],
      realm: [...document.querySelectorAll('#realm .seg')].map((s) => [s.textContent.trim(), s.getAttribute('aria-checked'), !s.hidden]),
      devBadge: !q('#dev-badge').hidden,
      consoleTab: !q('#tab-console').hidden,
      consoleShown: !q('#pane-console').hidden,
      lang: [!q('#lang').hidden, q('#lang-code').textContent],
      launchExe: q('#launch-exe').textContent,
      versions: [...document.querySelectorAll('#versions [data-version]')].map((n) => [n.dataset.version, n.querySelector('b').textContent]),
      checkUpdatesDisabled: q('#btn-check-updates').disabled,
    };
  });
  assert.deepEqual(view, {
    status: 'Say "hi" to C:\\temp\\x',
    progressNow: '37',
    progressWidth: '37%',
    progressPct: '37%',
    installPath: 'E:\\Games\\QUORVEL',
    installedMark: true,
    clientType: 'Vanilla',
    recordPressed: 'true',
    recordLabel: 'Stop',
    saveEnabled: true,
    play: ['Updating', true],
    realm: [['Live', 'false', true], ['Test', 'true', true], ['Dev', 'false', true]],
    devBadge: true,
    consoleTab: true,
    consoleShown: true,
    lang: [true, 'deDE'],
    launchExe: 'Starts Wow_tweaked.exe',
    versions: [['launcher', 'v4.7.8-dev'], ['hermes', 'v3.9.1'], ['addon', 'v2.3.1'], ['client', 'v1.12.1']],
    checkUpdatesDisabled: true,
  });

  // The menus show the lists from the same state.
  await page.click('#install-path');
  const recent = await page.$$eval('#recent-menu .recent-item', (rows) =>
    rows.map((r) => [r.querySelector('.recent-title').textContent, r.querySelector('.recent-path').textContent, r.classList.contains('current')]));
  assert.deepEqual(recent, [['Raid box', 'E:\\Games\\QUORVEL', true], ['Vanilla', 'F:\\Old\\Vanilla', false]]);
  await page.keyboard.press('Escape');
  await page.click('#lang-btn');
  const langs = await page.$$eval('#lang-menu .lang-item', (items) => items.map((i) => [i.dataset.locale, i.getAttribute('aria-checked')]));
  assert.deepEqual(langs, [['enUS', 'false'], ['deDE', 'true'], ['ruRU', 'false']]);
}));

test('the Play button follows the launcher flags', () => withPage(async ({page, host}) => {
  const cases = [
    // [flags, label, disabled]
    [{playEnabled: true}, 'Play', false],
    [{playEnabled: false}, 'Play', true],
    [{playEnabled: false, workerBusy: true}, 'Updating', true],
    [{playEnabled: false, isLaunching: true}, 'Launching', true],
    [{playEnabled: false, installPath: ''}, 'Install', false],
    [{playEnabled: false, installPath: '', workerBusy: true}, 'Updating', true],
  ];
  for (const [flags, label, disabled] of cases) {
    await host(fullState({workerBusy: false, isLaunching: false, ...flags}));
    const got = await page.evaluate(() => [document.querySelector('#play-label').textContent, document.querySelector('#btn-play').disabled]);
    assert.deepEqual(got, [label, disabled], JSON.stringify(flags));
  }
}));

test('missing and mistyped state fields fall back to an empty launcher', () => withPage(async ({page, host}) => {
  await host(fullState());
  await host({type: 'state', status: 5, progress: 'lots', recentPaths: 'none', versions: null, realmIndex: {}, langAvailable: [1, null, 'frFR'], showLangFlag: 'yes'});
  const view = await page.evaluate(() => ({
    status: document.querySelector('#status').textContent,
    install: document.querySelector('#install-text').textContent,
    play: document.querySelector('#play-label').textContent,
    versions: document.querySelectorAll('#versions [data-version]').length,
    lang: document.querySelector('#lang').hidden,
    live: document.querySelector('#realm .seg[data-index="0"]').getAttribute('aria-checked'),
  }));
  assert.deepEqual(view, {status: '5', install: 'No installation selected', play: 'Install', versions: 0, lang: true, live: 'true'});
}));

test('an odd locale word still renders the whole state', () => withPage(async ({page, host}) => {
  for (const gameLocale of ['constructor', 'toString', '__proto__', 'xxYY']) {
    await host(fullState({gameLocale, langAvailable: ['enUS', gameLocale], versions: {launcher: gameLocale}}));
    const view = await page.evaluate(() => [document.querySelector('#lang-code').textContent,
      document.querySelector('#lang-btn').title, document.querySelector('#versions b').textContent]);
    assert.deepEqual(view, [gameLocale, 'Game language: ' + gameLocale, gameLocale]);
  }
}));

test('recording changes show a toast only when notifications are on', () => withPage(async ({page, host}) => {
  await host(fullState({isRecording: false, showRecordingNotifications: false}));
  await host(fullState({isRecording: true, showRecordingNotifications: false}));
  assert.equal(await page.locator('#toasts .toast').count(), 0);
  await host(fullState({isRecording: false, showRecordingNotifications: true}));
  assert.deepEqual(await page.locator('#toasts .toast').allTextContents(), ['Recording stopped']);
  await host({type: 'notification', text: 'Replay saved'});
  assert.deepEqual(await page.locator('#toasts .toast').allTextContents(), ['Recording stopped', 'Replay saved']);
}));
