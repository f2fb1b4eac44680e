// The two settings dialogs: filled from the launcher's state messages, answered with the
// keys the launcher applies, kept open until the launcher says "hideModal".

import assert from 'node:assert/strict';
import {test} from 'node:test';
import {saveShot, useBrowser} from './harness.mjs';

const session = useBrowser();

const withPage = (fn) => session.withPage(fn, {state: {isRecording: true, canSaveReplay: true}, clear: true});

const recorderState = {
  type: 'recordSettingsState',
  monitors: [{index: 0, name: 'DP-1 2560x1440 (primary)'}, {index: 1, name: 'HDMI-1 1920x1080'}],
  monitorIndex: 1, minutes: 5, fps: 30, saveFolder: 'C:\\Videos\\QUORVEL',
  promptSaveOnStop: true, autoStartOnPlay: false, stopOnWowExit: true,
  startStopVK: 0x77, startStopMods: 2, saveVK: 0x78, saveMods: 0,
  showRecIndicator: true, recIndicatorLocked: true, recIndicatorTop: 16, recIndicatorRight: 16,
};

test('recorder settings: filled, edited and sent back', () => withPage(async ({page, host, posted}) => {
  await host({type: 'showModal', modal: 'recordSettings'});
  await host(recorderState);
  const shown = await page.evaluate(() => ({
    monitor: document.querySelector('#rec-monitor').value,
    minutes: document.querySelector('#rec-minutes').value,
    fps: document.querySelector('#rec-fps').value,
    folder: document.querySelector('#rec-folder').value,
    start: document.querySelector('#rec-hotkey-start').textContent,
    save: document.querySelector('#rec-hotkey-save').textContent,
    button: document.querySelector('#rec-start-stop').textContent,
  }));
  assert.deepEqual(shown, {monitor: '1', minutes: '5', fps: '30', folder: 'C:\\Videos\\QUORVEL', start: 'Ctrl + F8', save: 'F9', button: 'Stop recording'});
  await saveShot(page, 'modal-recordSettings');

  await page.selectOption('#rec-monitor', '0');
  await page.locator('#rec-minutes').fill('10');
  await page.selectOption('#rec-fps', '60');
  await page.click('#rec-hotkey-save');
  await page.keyboard.press('Control+Shift+KeyR');
  await page.getByLabel('Start recording when I press Play').check();
  await host({type: 'recordSettingsFolderChosen', folder: 'D:\\Replays'});
  await page.click('#rec-done');
  assert.equal(await page.locator('.modal[data-modal="recordSettings"]').isVisible(), true);  // until the launcher answers

  await host({type: 'recordSettingsConflict', field: 'startStop'});
  assert.equal(await page.textContent('#rec-hotkey-start'), 'Not set');
  await page.click('#rec-start-stop');
  await page.click('#rec-save-now');
  await page.click('#rec-browse');
  await page.getByLabel('Lock its position').uncheck();
  await page.click('#rec-indicator-reset');
  await page.keyboard.press('Escape');
  await host({type: 'hideModal'});
  assert.equal(await page.locator('#modal-root').isHidden(), true);

  const values = {monitorIndex: 0, minutes: 10, fps: 60, saveFolder: 'D:\\Replays', promptSaveOnStop: true, autoStartOnPlay: true,
    stopOnWowExit: true, showRecIndicator: true, recIndicatorLocked: true, startStopVK: 0x77, startStopMods: 2, saveVK: 0x52, saveMods: 6};
  const afterConflict = {...values, startStopVK: 0, startStopMods: 0};
  assert.deepEqual(await posted(), [
    {action: 'recordSettingsClose', ...values},
    {action: 'recordSettingsStartStop', ...afterConflict},
    {action: 'recordSettingsSaveNow'},
    {action: 'recordSettingsBrowse'},
    {action: 'recIndicatorApply', showRecIndicator: true, recIndicatorLocked: false},
    {action: 'recIndicatorReset'},
    {action: 'recordSettingsClose', ...afterConflict, recIndicatorLocked: false},
  ]);
}));

test('recorder settings: the game window as a source, and what a Wayland desktop allows', () => withPage(async ({page, host, posted}) => {
  await host({type: 'showModal', modal: 'recordSettings'});
  await host(recorderState);
  const note = 'On this Wayland desktop a monitor can only be recorded through the portal.';
  await host({type: 'recordSettingsSources', captureSource: 'game', wayland: true, monitorNote: note, hotkeys: 'Shortcuts use an X11 key grab.'});
  const shown = await page.evaluate(() => ({
    source: document.querySelector('#rec-monitor').value,
    options: [...document.querySelectorAll('#rec-monitor option')].map((o) => o.textContent),
    note: document.querySelector('#rec-source-note').textContent,
    hotkeys: document.querySelector('#rec-hotkey-note').textContent,
  }));
  assert.deepEqual(shown, {source: 'game', options: ['Game window', 'DP-1 2560x1440 (primary)', 'HDMI-1 1920x1080'], note,
    hotkeys: 'Shortcuts use an X11 key grab.'});
  await page.click('#rec-done');
  await page.selectOption('#rec-monitor', '0');
  await page.click('#rec-done');
  const sent = (await posted()).map((m) => [m.captureSource, m.monitorIndex]);
  assert.deepEqual(sent, [['game', 1], ['monitor', 0]]);

  // A shortcut turned down by the key grab is taken by another program; through the portal the
  // desktop itself said no.
  for (const [hotkeyPath, field, text] of [
    ['x11-grab', 'startStop', 'That shortcut is taken by another program. Choose another one.'],
    ['portal-global-shortcuts', 'save', 'The desktop did not accept that shortcut. Choose another one.'],
  ]) {
    await host({type: 'recordSettingsSources', captureSource: 'game', wayland: true, monitorNote: note, hotkeyPath,
      hotkeys: 'Shortcuts go through ' + hotkeyPath});
    await host({type: 'recordSettingsConflict', field});
    const id = field === 'save' ? '#rec-hotkey-save' : '#rec-hotkey-start';
    assert.deepEqual(await page.evaluate((button) => ({
      path: document.querySelector('#rec-hotkey-note').dataset.path,
      note: document.querySelector('#rec-hotkey-note').textContent,
      key: document.querySelector(button).textContent,
      conflict: document.querySelector(button).nextElementSibling.textContent,
    }), id), {path: hotkeyPath, note: 'Shortcuts go through ' + hotkeyPath, key: 'Not set', conflict: text});
  }
}));

test('general settings: filled, edited, applied and reset', () => withPage(async ({page, host, posted}) => {
  await host({type: 'showModal', modal: 'generalSettings'});
  await host({type: 'generalSettingsState', showRecordingNotifications: true, clientType: 1, hermesServerSpellDelay: null,
    hermesClientSpellDelay: 120, hermesSpellQueueWindow: 300, defaultLaunchExe: 'C:\\Games\\QUORVEL\\client\\Arctium WoW Launcher.exe',
    nameplate41ydExe: 'C:\\Games\\QUORVEL\\client\\_classic_era_\\WowClassic41yd.exe', customLaunchExe: '', use41ydNameplates: true,
    runner: '', runnerDefault: 'wine', runnerPath: '/usr/bin/wine'});
  const shown = await page.evaluate(() => ({
    exe: document.querySelector('#gen-exe').value,
    server: document.querySelector('#gen-server-delay').value,
    client: document.querySelector('#gen-client-delay').value,
    queue: document.querySelector('#gen-queue-window').value,
    nameplates: document.querySelector('#gen-41yd').checked,
    serverPlaceholder: document.querySelector('#gen-server-delay').placeholder,
    runner: document.querySelector('#gen-runner').value,
    runnerPlaceholder: document.querySelector('#gen-runner').placeholder,
    runnerHint: document.querySelector('#gen-runner-hint').textContent,
  }));
  assert.deepEqual(shown, {exe: 'C:\\Games\\QUORVEL\\client\\_classic_era_\\WowClassic41yd.exe', server: '', client: '120', queue: '300', nameplates: true,
    serverPlaceholder: 'not set', runner: '', runnerPlaceholder: 'wine', runnerHint: 'Found: /usr/bin/wine'});
  await saveShot(page, 'modal-generalSettings');

  await page.uncheck('#gen-41yd');
  assert.equal(await page.inputValue('#gen-exe'), 'C:\\Games\\QUORVEL\\client\\Arctium WoW Launcher.exe');
  await page.click('#gen-exe-browse');
  await host({type: 'generalSettingsExeChosen', path: 'C:\\Tools\\Wow.exe'});
  assert.equal(await page.inputValue('#gen-exe'), 'C:\\Tools\\Wow.exe');
  await page.fill('#gen-server-delay', '80');
  await page.fill('#gen-client-delay', 'abc');
  await page.uncheck('#gen-notify');
  await page.click('#gen-done');
  await host({type: 'hideModal'});
  assert.equal(await page.locator('#modal-root').isHidden(), true);

  await host({type: 'showModal', modal: 'generalSettings'});
  await page.click('#gen-reset');
  await host({type: 'generalSettingsResetConfirmed'});

  assert.deepEqual(await posted(), [
    {action: 'generalSettingsExeBrowse'},
    {action: 'generalSettingsClose', showRecordingNotifications: false, hermesServerSpellDelay: 80, hermesClientSpellDelay: null,
      customLaunchExe: 'C:\\Tools\\Wow.exe', use41ydNameplates: false, runner: '', downloadSpeedLimit: null, hermesSpellQueueWindow: 300},
    {action: 'generalSettingsResetConfirm'},
    {action: 'generalSettingsResetUi', showRecordingNotifications: true, hermesServerSpellDelay: null, hermesClientSpellDelay: null},
  ]);
}));

test('settings state for a dialog that is not open is ignored', () => withPage(async ({page, host, posted}) => {
  await host(recorderState);
  await host({type: 'generalSettingsState', clientType: 'x', customLaunchExe: 5});
  await host({type: 'recordSettingsConflict', field: 'save'});
  await host({type: 'showModal', modal: 'generalSettings'});
  await host({type: 'generalSettingsState', clientType: 'x', customLaunchExe: 5, hermesServerSpellDelay: -1});
  assert.equal(await page.inputValue('#gen-server-delay'), '');
  assert.equal(await page.locator('#gen-41yd').isHidden(), true);
  assert.deepEqual(await posted(), []);
}));

// Each captured shortcut as the launcher stores it: the Windows virtual-key code and the
// MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4, MOD_WIN 8 bits.
const CAPTURES = [
  {keys: ['KeyA'], vk: 0x41, mods: 0},
  {keys: ['Control+Alt+KeyZ'], vk: 0x5a, mods: 3},
  {keys: ['F1'], vk: 0x70, mods: 0},
  {keys: ['Shift+F12'], vk: 0x7b, mods: 4},
  {keys: ['Digit0'], vk: 0x30, mods: 0},
  {keys: ['Control+Shift+Digit7'], vk: 0x37, mods: 6},
  {keys: ['Meta+KeyQ'], vk: 0x51, mods: 8},
  {keys: ['Alt+Numpad5'], vk: 0x65, mods: 1},
  // A modifier on its own is not a shortcut: the field keeps listening for the key.
  {keys: ['Shift', 'Control', 'KeyB'], vk: 0x42, mods: 0},
  // Backspace clears the field.
  {keys: ['Backspace'], vk: 0, mods: 0},
];

test('recorder settings: shortcuts captured as key codes and modifier bits', () => withPage(async ({page, host, posted}) => {
  await host({type: 'showModal', modal: 'recordSettings'});
  await host(recorderState);
  const sent = [];
  for (const c of CAPTURES) {
    for (const [id, vkKey, modsKey] of [['#rec-hotkey-start', 'startStopVK', 'startStopMods'], ['#rec-hotkey-save', 'saveVK', 'saveMods']]) {
      await page.click(id);
      for (const k of c.keys) await page.keyboard.press(k);
      await page.click('#rec-start-stop');  // sends the dialog's current values
      const last = (await posted()).at(-1);
      sent.push({keys: c.keys.join(' '), field: vkKey, vk: last[vkKey], mods: last[modsKey]});
    }
  }
  const want = CAPTURES.flatMap((c) => [{keys: c.keys.join(' '), field: 'startStopVK', vk: c.vk, mods: c.mods},
    {keys: c.keys.join(' '), field: 'saveVK', vk: c.vk, mods: c.mods}]);
  assert.deepEqual(sent, want);
  assert.equal(await page.textContent('#rec-hotkey-start'), 'Not set');
}));

test('settings dialogs closed unchanged send back what they were given', () => withPage(async ({page, host, posted}) => {
  await host({type: 'showModal', modal: 'recordSettings'});
  await host(recorderState);
  await page.click('#rec-done');
  await host({type: 'hideModal'});
  await host({type: 'showModal', modal: 'generalSettings'});
  await host({type: 'generalSettingsState', showRecordingNotifications: false, clientType: 2, hermesServerSpellDelay: 0,
    hermesClientSpellDelay: null, hermesSpellQueueWindow: 250, defaultLaunchExe: '/g/Wow_tweaked.exe', nameplate41ydExe: '',
    customLaunchExe: '/t/custom.exe', use41ydNameplates: false, runner: 'env WINEPREFIX=/p wine64', runnerDefault: 'wine', runnerPath: ''});
  assert.match(await page.textContent('#gen-runner-hint'), /"env" was not found on PATH/);
  await page.click('#gen-done');

  const {type: _t, monitors: _m, recIndicatorTop: _top, recIndicatorRight: _right, ...recorderValues} = recorderState;
  assert.deepEqual(await posted(), [
    {action: 'recordSettingsClose', ...recorderValues},
    {action: 'generalSettingsClose', showRecordingNotifications: false, hermesServerSpellDelay: 0, hermesClientSpellDelay: null,
      customLaunchExe: '/t/custom.exe', use41ydNameplates: false, runner: 'env WINEPREFIX=/p wine64', downloadSpeedLimit: null, hermesSpellQueueWindow: 250},
  ]);
}));

test('general settings: the runner command is checked as it is typed', () => withPage(async ({page, host, posted}) => {
  await host({type: 'showModal', modal: 'generalSettings'});
  await host({type: 'generalSettingsState', clientType: 1, runner: '', runnerDefault: 'wine', runnerPath: ''});
  assert.equal(await page.getAttribute('#gen-runner-hint', 'class'), 'field-hint field-error');
  await page.fill('#gen-runner', 'wine64 --x');
  await page.waitForFunction(() => window.__posted.length > 0);
  assert.deepEqual(await posted(), [{action: 'generalSettingsCheckRunner', runner: 'wine64 --x'}]);
  // An answer about an older text is not shown.
  await host({type: 'generalSettingsRunnerChecked', runner: 'wine', runnerPath: '/usr/bin/wine'});
  assert.equal(await page.textContent('#gen-runner-hint'), 'Checking…');
  await host({type: 'generalSettingsRunnerChecked', runner: 'wine64 --x', runnerPath: '/opt/wine/bin/wine64'});
  assert.equal(await page.textContent('#gen-runner-hint'), 'Found: /opt/wine/bin/wine64');
  assert.equal(await page.getAttribute('#gen-runner-hint', 'class'), 'field-hint');
}));
