// Every control posts exactly the action text the launcher's dispatcher expects.

import assert from 'node:assert/strict';
import {test} from 'node:test';
import {news} from './fixtures.mjs';
import {fullState, useBrowser} from './harness.mjs';

const session = useBrowser();

const withPage = (state, fn) => session.withPage(fn, {state, clear: true});

const sent = (page) => page.evaluate(() => window.__posted.slice());

const clicks = [
  // [state overrides, selector, exact text posted]
  [{}, '#btn-minimize', '{"action":"minimize"}'],
  [{}, '#btn-close', '{"action":"close"}'],
  [{}, '#btn-settings', '{"action":"openSettings"}'],
  [{}, '#btn-play', '{"action":"startGame"}'],
  [{installPath: '', playEnabled: false}, '#btn-play', '{"action":"browse"}'],
  [{}, '#btn-browse', '{"action":"browse"}'],
  [{}, '#realm .seg[data-index="1"]', '{"action":"setRealm","index":1}'],
  [{realmIndex: 1}, '#realm .seg[data-index="0"]', '{"action":"setRealm","index":0}'],
  [{isDev: true}, '#realm .seg[data-index="2"]', '{"action":"setRealm","index":2}'],
  [{isRecording: false}, '#btn-record', '{"action":"startRecording"}'],
  [{isRecording: true}, '#btn-record', '{"action":"stopRecording"}'],
  [{isRecording: true, canSaveReplay: true}, '#btn-save-replay', '{"action":"saveReplay"}'],
  [{}, '#btn-upload', '{"action":"uploadReplays"}'],
  [{}, '#btn-record-settings', '{"action":"openRecordSettings"}'],
  [{}, '.links [data-action="openGetHelp"]', '{"action":"openGetHelp"}'],
  [{}, '.links [data-action="openGetAddons"]', '{"action":"openGetAddons"}'],
  [{}, '.links [data-action="openWebsite"]', '{"action":"openWebsite"}'],
  [{}, '.links [data-action="openLogs"]', '{"action":"openLogs"}'],
  [{}, '.links [data-action="openAddonsFolder"]', '{"action":"openAddonsFolder"}'],
  [{}, '.links [data-action="openFolder"]', '{"action":"openFolder"}'],
  [{}, '.links [data-action="checkForUpdates"]', '{"action":"checkForUpdates"}'],
];

test('each control posts its action', () => withPage({}, async ({page, host, clear}) => {
  for (const [state, selector, expected] of clicks) {
    await host(fullState(state));
    await clear();
    await page.click(selector);
    assert.deepEqual(await sent(page), [expected], selector);
  }
}));

test('controls that cannot act post nothing', () => withPage({}, async ({page, host, clear}) => {
  const cases = [
    [{realmIndex: 0}, '#realm .seg[data-index="0"]'],  // already the realm
    [{playEnabled: false}, '#btn-play'],
    [{canSaveReplay: false}, '#btn-save-replay'],
    [{workerBusy: true}, '#btn-browse'],
  ];
  for (const [state, selector] of cases) {
    await host(fullState(state));
    await clear();
    await page.click(selector, {force: true});
    assert.deepEqual(await sent(page), [], selector);
  }
}));

test('while the launcher is busy the recent menu cannot switch folders and looks it', () => withPage({workerBusy: true, playEnabled: false}, async ({page}) => {
  await page.click('#install-path');
  const items = await page.$$eval('#recent-menu .recent-pick, #recent-menu .menu-action',
    (nodes) => nodes.map((n) => [n.disabled, Number(getComputedStyle(n).opacity) < 1]));
  assert.deepEqual(items, [[true, true], [true, true], [true, true], [true, true]]);
  await page.click('#recent-menu .menu-action', {force: true});
  await page.click('#menu-repair', {force: true});
  assert.deepEqual(await sent(page), []);
}));

test('dragging the title bar moves the window, its buttons do not', () => withPage({}, async ({page}) => {
  await page.mouse.move(420, 20);
  await page.mouse.down();
  await page.mouse.up();
  await page.mouse.move(420, 20);
  await page.mouse.down({button: 'right'});
  await page.mouse.up({button: 'right'});
  const box = await page.locator('#btn-minimize').boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.up();
  assert.deepEqual(await sent(page), ['{"action":"startDrag"}', '{"action":"minimize"}']);
}));

test('recent installations: select, rename inline, delete, browse', () => withPage({}, async ({page}) => {
  const open = () => page.click('#install-path');
  const row = (path) => page.locator('#recent-menu .recent-item').filter({hasText: path});

  await open();
  await row('D:\\WoW\\Vanilla').locator('.recent-pick').click();
  assert.equal(await page.locator('#recent-menu').isHidden(), true);

  await open();
  await row('D:\\WoW\\Vanilla').locator('button[title="Rename"]').click();
  const input = page.locator('#recent-menu .rename-input');
  await input.fill('Old "vanilla" \\ box');
  await input.press('Enter');

  await row('C:\\Games\\QUORVEL').locator('button[title="Rename"]').click();
  await page.locator('#recent-menu .rename-input').fill('never sent');
  await page.locator('#recent-menu .rename-input').press('Escape');

  await row('C:\\Games\\QUORVEL').locator('button[title="Remove from list"]').click();
  await page.locator('#recent-menu .menu-action').first().click();
  await open();
  await page.locator('#menu-repair').click();

  const actions = (await sent(page)).map((m) => JSON.parse(m));
  assert.deepEqual(actions, [
    {action: 'selectRecentPath', path: 'D:\\WoW\\Vanilla'},
    {action: 'setRecentPathTitle', path: 'D:\\WoW\\Vanilla', title: 'Old "vanilla" \\ box'},
    {action: 'deleteRecentPath', path: 'C:\\Games\\QUORVEL'},
    {action: 'browse'},
    {action: 'repairGameFiles'},
  ]);
}));

test('the status line holds and resumes the client download', () => withPage({workerBusy: true, downloadRunning: true}, async ({page, host}) => {
  const button = page.locator('#btn-download-pause');
  assert.equal(await button.textContent(), 'Pause');
  await button.click();
  // Held, the worker still stopping: nothing to press until it has.
  await host(fullState({workerBusy: true, downloadRunning: true, downloadPaused: true}));
  assert.equal(await button.isDisabled(), true);
  await host(fullState({workerBusy: false, downloadRunning: false, downloadPaused: true}));
  assert.equal(await button.textContent(), 'Resume');
  await button.click();
  await host(fullState({workerBusy: false, downloadRunning: false, downloadPaused: false}));
  assert.equal(await button.isHidden(), true);
  assert.deepEqual(await sent(page), ['{"action":"pauseDownload"}', '{"action":"resumeDownload"}']);
}));

test('a rename is cut to 60 characters', () => withPage({}, async ({page}) => {
  await page.click('#install-path');
  await page.locator('#recent-menu .recent-item').first().locator('button[title="Rename"]').click();
  await page.evaluate(() => {
    document.querySelector('#recent-menu .rename-input').value = 'x'.repeat(100);
  });
  await page.locator('#recent-menu .rename-input').press('Enter');
  const [message] = (await sent(page)).map((m) => JSON.parse(m));
  assert.equal(message.title.length, 60);
}));

test('picking a language posts the locale', () => withPage({gameLocale: 'enUS'}, async ({page}) => {
  await page.click('#lang-btn');
  await page.click('#lang-menu [data-locale="frFR"]');
  await page.click('#lang-btn');
  await page.click('#lang-menu [data-locale="enUS"]');  // the current one: nothing to change
  assert.deepEqual(await sent(page), ['{"action":"setGameLocale","locale":"frFR"}']);
}));

test('news links open through the launcher, only for web addresses', () => withPage({}, async ({page, host}) => {
  await host({type: 'newsData', data: {news: [
    {title: 'Web', url: 'https://quorvel.example/a'},
    {title: 'Script', url: 'javascript:alert(1)'},
    {title: 'File', url: 'file:///etc/passwd'},
    news.news[1],
    {title: 'Quoted', url: 'https://quorvel.example/a b\\c?q="x y"'},
  ]}});
  const buttons = page.locator('#news .news-item button');
  assert.equal(await buttons.count(), 2);  // the patch notes and the quoted address
  await page.click('#news .read-more');
  await buttons.nth(0).click();
  await buttons.nth(1).click();
  // Sent normalised: the launcher reads the address without decoding JSON escapes.
  assert.deepEqual(await sent(page), [
    '{"action":"openUrl","url":"https://quorvel.example/a"}',
    '{"action":"openUrl","url":"https://quorvel.example/news/patch-1-4-3"}',
    '{"action":"openUrl","url":"https://quorvel.example/a%20b/c?q=%22x%20y%22"}',
  ]);
}));

test('the main controls are reachable from the keyboard', () => withPage({}, async ({page}) => {
  const reached = new Set();
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement.id || document.activeElement.dataset.action || ''));
  }
  for (const id of ['btn-settings', 'btn-minimize', 'btn-close', 'install-path', 'btn-browse', 'lang-btn', 'btn-record',
    'btn-upload', 'btn-record-settings', 'btn-play', 'openGetHelp', 'btn-check-updates']) {
    assert.ok(reached.has(id), id + ' not reachable with Tab');
  }
  await page.focus('#btn-play');
  await page.keyboard.press('Enter');
  await page.focus('#realm .seg[data-index="0"]');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await sent(page), ['{"action":"startGame"}', '{"action":"setRealm","index":1}']);
}));
