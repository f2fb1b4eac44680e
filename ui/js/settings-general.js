// The general settings dialog: notifications, the program Play starts, the command that
// runs Windows programs, the download speed limit, and the HermesProxy spell timing. Closing applies the values (the launcher answers with
// "hideModal"); a reset is confirmed natively first and then sent with the defaults.

import {send} from './bridge.js';
import {bool, el, num, obj, str} from './dom.js';
import {currentModal, registerModal} from './modals.js';

let ui = null;
let form = null;

function normalize(raw) {
  const s = obj(raw) || {};
  const delay = (v) => {
    const n = num(v, null);
    return n === null || n < 0 ? null : Math.round(n);
  };
  return {
    showRecordingNotifications: bool(s.showRecordingNotifications, true),
    clientType: num(s.clientType, 0),
    hermesServerSpellDelay: delay(s.hermesServerSpellDelay),
    hermesClientSpellDelay: delay(s.hermesClientSpellDelay),
    hermesSpellQueueWindow: delay(s.hermesSpellQueueWindow),
    defaultLaunchExe: str(s.defaultLaunchExe),
    nameplate41ydExe: str(s.nameplate41ydExe),
    customLaunchExe: str(s.customLaunchExe),
    use41ydNameplates: bool(s.use41ydNameplates),
    runner: str(s.runner),
    runnerDefault: str(s.runnerDefault) || 'wine',
    runnerPath: str(s.runnerPath),
    downloadSpeedLimit: Math.max(0, Math.round(num(s.downloadSpeedLimit, 0))),
  };
}

// Empty means "not set" (null); anything that is not a whole number of 0 or more too.
function readDelay(input) {
  const text = input.value.trim();
  if (!/^\d{1,6}$/.test(text)) return null;
  return Number(text);
}

function payload() {
  const out = {
    showRecordingNotifications: form.showRecordingNotifications,
    hermesServerSpellDelay: readDelay(ui.serverDelay),
    hermesClientSpellDelay: readDelay(ui.clientDelay),
    customLaunchExe: form.customLaunchExe,
    use41ydNameplates: form.use41ydNameplates,
    runner: ui.runner.value.trim(),
    // Blank (null) is no limit.
    downloadSpeedLimit: readDelay(ui.speedLimit),
  };
  // A blank queue window keeps the launcher's current value.
  const queue = readDelay(ui.queueWindow);
  if (queue !== null) out.hermesSpellQueueWindow = queue;
  return out;
}

function effectiveExe() {
  if (form.clientType === 1 && form.use41ydNameplates) return form.nameplate41ydExe || 'WowClassic41yd.exe';
  return form.customLaunchExe || form.defaultLaunchExe;
}

function fill() {
  ui.notify.checked = form.showRecordingNotifications;
  ui.nameplates.checked = form.use41ydNameplates;
  ui.nameplatesRow.hidden = form.clientType !== 1;
  ui.hermes.hidden = form.clientType !== 1;
  ui.exe.value = effectiveExe();
  ui.exe.title = ui.exe.value;
  const forced = form.clientType === 1 && form.use41ydNameplates;
  ui.exeHint.textContent = forced
    ? 'The 41-yard nameplates option starts its own game program.'
    : form.customLaunchExe ? 'A custom program replaces the default one.' : 'The default program for this installation.';
  ui.useDefault.hidden = !form.customLaunchExe;
  ui.serverDelay.value = form.hermesServerSpellDelay ?? '';
  ui.clientDelay.value = form.hermesClientSpellDelay ?? '';
  ui.queueWindow.value = form.hermesSpellQueueWindow ?? '';
  ui.runner.value = form.runner;
  ui.speedLimit.value = form.downloadSpeedLimit > 0 ? String(form.downloadSpeedLimit) : '';
  ui.runner.placeholder = form.runnerDefault;
  paintRunner(form.runner, form.runnerPath);
}

// The launcher looks the command's program up on PATH; the answer is shown only while the
// field still holds the command it was asked about.
function paintRunner(runner, path) {
  if (ui.runner.value.trim() !== runner) return;
  const shown = runner || form.runnerDefault;
  ui.runnerHint.classList.toggle('field-error', !path);
  ui.runnerHint.textContent = path ? `Found: ${path}` : `"${shown.split(/\s+/)[0]}" was not found on PATH. Install it or enter the full path.`;
}

let runnerTimer = 0;
function checkRunnerSoon() {
  clearTimeout(runnerTimer);
  ui.runnerHint.classList.remove('field-error');
  ui.runnerHint.textContent = 'Checking…';
  runnerTimer = setTimeout(() => {
    if (ui) send('generalSettingsCheckRunner', {runner: ui.runner.value.trim()});
  }, 300);
}

function numberField(id, label, hint, placeholder) {
  const input = el('input', {class: 'input', id, type: 'text', inputmode: 'numeric', maxlength: 6, placeholder, 'aria-label': label});
  return [input, el('label', {class: 'field'}, el('span', {class: 'field-label'}, label), input, el('span', {class: 'field-hint'}, hint))];
}

function build() {
  form = normalize({});
  ui = {};
  const close = () => send('generalSettingsClose', payload());

  ui.notify = el('input', {type: 'checkbox', id: 'gen-notify', onchange: (e) => (form.showRecordingNotifications = e.target.checked)});
  ui.nameplates = el('input', {type: 'checkbox', id: 'gen-41yd', onchange: (e) => {
    form.use41ydNameplates = e.target.checked;
    fill();
  }});
  ui.nameplatesRow = el('label', {class: 'check'}, ui.nameplates,
    el('span', {}, '41-yard nameplates', el('small', {}, 'See enemy nameplates from further away (Classic Era)')));
  ui.exe = el('input', {class: 'input', id: 'gen-exe', type: 'text', readonly: true, 'aria-label': 'Program started by Play'});
  ui.exeHint = el('span', {class: 'field-hint'});
  ui.useDefault = el('button', {class: 'btn', type: 'button', id: 'gen-exe-default', onclick: () => {
    form.customLaunchExe = '';
    fill();
  }}, 'Use default');
  let serverField;
  let clientField;
  let queueField;
  let speedField;
  [ui.speedLimit, speedField] = numberField('gen-speed-limit', 'Download speed limit (KB/s)',
    'For the game client and updates. Blank: no limit', 'no limit');
  [ui.serverDelay, serverField] = numberField('gen-server-delay', 'Server spell delay (ms)', 'Blank: proxy default', 'not set');
  [ui.clientDelay, clientField] = numberField('gen-client-delay', 'Client spell delay (ms)', 'Blank: proxy default', 'not set');
  [ui.queueWindow, queueField] = numberField('gen-queue-window', 'Spell queue window (ms)', 'How early the next spell queues', '300');
  ui.hermes = el('div', {class: 'fieldset'}, el('div', {class: 'fieldset-title'}, 'HermesProxy'),
    el('div', {class: 'form-cols form-cols-3'}, serverField, clientField, queueField));

  ui.runner = el('input', {class: 'input', id: 'gen-runner', type: 'text', spellcheck: 'false', autocomplete: 'off',
    'aria-label': 'Command that runs Windows programs', oninput: checkRunnerSoon});
  ui.runnerHint = el('span', {class: 'field-hint', id: 'gen-runner-hint', 'aria-live': 'polite'});
  const runnerField = el('label', {class: 'field'}, el('span', {class: 'field-label'}, 'Windows program runner'), ui.runner, ui.runnerHint);

  const body = el('div', {class: 'form'},
    el('div', {class: 'fieldset'}, el('div', {class: 'fieldset-title'}, 'Game'),
      el('div', {class: 'field'}, el('span', {class: 'field-label'}, 'Program started by Play'),
        el('div', {class: 'field-row'}, ui.exe, ui.useDefault,
          el('button', {class: 'btn', type: 'button', id: 'gen-exe-browse', onclick: () => send('generalSettingsExeBrowse')}, 'Change…')),
        ui.exeHint),
      ui.nameplatesRow,
      runnerField),
    ui.hermes,
    el('div', {class: 'fieldset'}, el('div', {class: 'fieldset-title'}, 'Launcher'),
      speedField,
      el('label', {class: 'check'}, ui.notify, el('span', {}, 'Recording notifications',
        el('small', {}, 'Show a notice when recording starts or stops and when a replay is saved')))));

  fill();
  return {
    kicker: 'Settings',
    title: 'Launcher settings',
    wide: true,
    cancel: close,
    body,
    foot: [
      el('button', {class: 'btn btn-danger', type: 'button', id: 'gen-reset', onclick: () => send('generalSettingsResetConfirm')}, 'Reset to defaults…'),
      el('span', {class: 'spacer'}),
      el('button', {class: 'btn btn-primary', type: 'button', id: 'gen-done', onclick: close}, 'Done'),
    ],
    onClose: () => {
      clearTimeout(runnerTimer);
      ui = null;
    },
  };
}

export function initGeneralSettings(on) {
  registerModal('generalSettings', build);
  on('generalSettingsState', (m) => {
    if (currentModal() !== 'generalSettings' || !ui) return;
    form = normalize(m);
    fill();
  });
  on('generalSettingsExeChosen', (m) => {
    const path = str(m.path);
    if (!ui || !path) return;
    form.customLaunchExe = path;
    // A chosen program only counts when the 41-yard option does not force its own.
    fill();
  });
  on('generalSettingsRunnerChecked', (m) => {
    if (ui) paintRunner(str(m.runner), str(m.runnerPath));
  });
  on('generalSettingsResetConfirmed', () => {
    // The launcher restarts after this; it only needs the defaults of the reset.
    send('generalSettingsResetUi', {showRecordingNotifications: true, hermesServerSpellDelay: null, hermesClientSpellDelay: null});
  });
}
