// The replay recorder settings dialog. The launcher fills it with
// "recordSettingsState" right after opening it; closing sends the values back and the
// dialog stays until the launcher answers with "hideModal" (a hotkey another program
// holds is reported with "recordSettingsConflict" and keeps it open).

import {send} from './bridge.js';
import {arr, bool, el, icon, num, obj, str} from './dom.js';
import {hotkeyText, modsFromEvent, vkFromCode} from './hotkeys.js';
import {currentModal, registerModal} from './modals.js';
import {getState, onState} from './state.js';

const FPS_CHOICES = [15, 20, 24, 25, 30, 45, 50, 60];

let ui = null;  // controls of the open dialog
let form = null;  // current values
// What the launcher says of the capture sources ("recordSettingsSources"); null until it does,
// and then the dialog also offers the game's window and sends the chosen source back.
let sources = null;

const clampInt = (v, lo, hi, fallback) => {
  const n = num(v, null);
  return n === null ? fallback : Math.min(hi, Math.max(lo, Math.round(n)));
};

function normalize(raw) {
  const s = obj(raw) || {};
  const monitors = [];
  for (const m of arr(s.monitors)) {
    const o = obj(m);
    const index = o ? num(o.index, null) : null;
    if (index !== null) monitors.push({index, name: str(o.name) || 'Display ' + (index + 1)});
  }
  const key = (v) => Math.max(0, Math.floor(num(v, 0)));
  return {
    monitors,
    monitorIndex: num(s.monitorIndex, 0),
    minutes: clampInt(s.minutes, 1, 60, 2),
    fps: clampInt(s.fps, 15, 60, 25),
    saveFolder: str(s.saveFolder),
    promptSaveOnStop: bool(s.promptSaveOnStop, true),
    autoStartOnPlay: bool(s.autoStartOnPlay),
    stopOnWowExit: bool(s.stopOnWowExit, true),
    startStopVK: key(s.startStopVK),
    startStopMods: key(s.startStopMods),
    saveVK: key(s.saveVK),
    saveMods: key(s.saveMods),
    showRecIndicator: bool(s.showRecIndicator),
    recIndicatorLocked: bool(s.recIndicatorLocked, true),
  };
}

// The indicator's position is left out on purpose: the player may be dragging it while
// the dialog is open, and a missing key keeps the launcher's current value.
function payload() {
  return {
    ...(sources ? {captureSource: form.captureSource} : {}),
    monitorIndex: form.monitorIndex,
    minutes: form.minutes,
    fps: form.fps,
    saveFolder: form.saveFolder,
    promptSaveOnStop: form.promptSaveOnStop,
    autoStartOnPlay: form.autoStartOnPlay,
    stopOnWowExit: form.stopOnWowExit,
    showRecIndicator: form.showRecIndicator,
    recIndicatorLocked: form.recIndicatorLocked,
    startStopVK: form.startStopVK,
    startStopMods: form.startStopMods,
    saveVK: form.saveVK,
    saveMods: form.saveMods,
  };
}

function check(name, label, hint, onchange) {
  const input = el('input', {type: 'checkbox', name, onchange: (e) => {
    form[name] = e.target.checked;
    if (onchange) onchange();
  }});
  ui.checks[name] = input;
  return el('label', {class: 'check'}, input, el('span', {}, label, hint ? el('small', {}, hint) : null));
}

function hotkeyField(id, label, vkKey, modsKey) {
  const button = el('button', {class: 'input hotkey', type: 'button', id, 'aria-label': label});
  const note = el('div', {class: 'field-hint field-error', 'aria-live': 'polite'});
  const paint = () => {
    button.classList.remove('listening');
    button.textContent = hotkeyText(form[vkKey], form[modsKey]) || 'Not set';
  };
  const stop = () => {
    button.removeEventListener('keydown', onKey, true);
    paint();
  };
  const onKey = (e) => {
    if (e.code === 'Tab') return stop();  // keyboard users must be able to leave the field
    e.preventDefault();
    e.stopPropagation();
    if (e.code === 'Escape') return stop();
    if (e.code === 'Backspace' || e.code === 'Delete') {
      form[vkKey] = 0;
      form[modsKey] = 0;
      return stop();
    }
    const vk = vkFromCode(e.code);
    if (!vk) return;  // a modifier on its own: keep listening
    form[vkKey] = vk;
    form[modsKey] = modsFromEvent(e);
    button.classList.remove('conflict');
    note.textContent = '';
    stop();
  };
  button.addEventListener('click', () => {
    if (button.classList.contains('listening')) return stop();
    button.classList.add('listening');
    button.textContent = 'Press a key…';
    button.addEventListener('keydown', onKey, true);
  });
  button.addEventListener('blur', stop);
  ui.hotkeys[vkKey] = {button, note, paint};
  return el('div', {class: 'field'}, el('span', {class: 'field-label'}, label), button, note);
}

function fill() {
  const monitors = form.monitors.length ? form.monitors : [{index: 0, name: 'Primary display'}];
  const game = sources ? [el('option', {value: 'game'}, 'Game window')] : [];
  ui.monitor.replaceChildren(...game, ...monitors.map((m) => el('option', {value: m.index}, m.name)));
  ui.monitor.value = sources && form.captureSource === 'game' ? 'game'
    : String(monitors.some((m) => m.index === form.monitorIndex) ? form.monitorIndex : monitors[0].index);
  ui.sourceLabel.textContent = sources ? 'Source' : 'Display';
  ui.sourceNote.textContent = sources ? sources.monitorNote : '';
  ui.hotkeyNote.textContent = sources ? sources.hotkeys : '';
  // Which way the shortcuts reach the launcher: "portal-global-shortcuts", "x11-grab" or "none".
  ui.hotkeyNote.dataset.path = sources ? sources.hotkeyPath : '';
  ui.minutes.value = String(form.minutes);
  paintMinutes();
  const fps = FPS_CHOICES.includes(form.fps) ? FPS_CHOICES : [...FPS_CHOICES, form.fps].sort((a, b) => a - b);
  ui.fps.replaceChildren(...fps.map((f) => el('option', {value: f}, f + ' fps')));
  ui.fps.value = String(form.fps);
  ui.folder.value = form.saveFolder;
  ui.folder.placeholder = 'Default: the game folder\'s Videos folder';
  for (const [name, input] of Object.entries(ui.checks)) input.checked = !!form[name];
  for (const hk of Object.values(ui.hotkeys)) hk.paint();
  ui.lock.disabled = !form.showRecIndicator;
}

function paintMinutes() {
  ui.minutesOut.textContent = form.minutes + ' min';
  ui.minutesHint.textContent = `While recording, the last ${form.minutes === 1 ? 'minute' : form.minutes + ' minutes'} of play are kept in memory; saving writes them to an MP4 file.`;
}

function paintRecording() {
  if (!ui) return;
  const recording = getState().isRecording;
  ui.startStop.replaceChildren(icon(recording ? 'stop' : 'record'), recording ? 'Stop recording' : 'Start recording');
  ui.startStop.classList.toggle('recording', recording);
  ui.saveNow.disabled = !recording;
}

function applyIndicator() {
  ui.lock.disabled = !form.showRecIndicator;
  send('recIndicatorApply', {showRecIndicator: form.showRecIndicator, recIndicatorLocked: form.recIndicatorLocked});
}

function build() {
  form = normalize({});
  sources = null;
  ui = {checks: {}, hotkeys: {}};
  const close = () => send('recordSettingsClose', payload());

  ui.monitor = el('select', {class: 'select', id: 'rec-monitor', onchange: (e) => {
    if (e.target.value === 'game') {
      form.captureSource = 'game';
    } else {
      form.captureSource = 'monitor';
      form.monitorIndex = Number(e.target.value);
    }
  }});
  ui.sourceLabel = el('span', {class: 'field-label'}, 'Display');
  ui.sourceNote = el('span', {class: 'field-hint', id: 'rec-source-note'});
  ui.hotkeyNote = el('div', {class: 'field-hint', id: 'rec-hotkey-note'});
  ui.minutes = el('input', {type: 'range', min: 1, max: 60, step: 1, id: 'rec-minutes', 'aria-label': 'Replay length in minutes',
    oninput: (e) => {
      form.minutes = Number(e.target.value);
      paintMinutes();
    }});
  ui.minutesOut = el('span', {class: 'range-value'});
  ui.minutesHint = el('span', {class: 'field-hint'});
  ui.fps = el('select', {class: 'select', id: 'rec-fps', onchange: (e) => (form.fps = Number(e.target.value))});
  ui.folder = el('input', {class: 'input', id: 'rec-folder', type: 'text', readonly: true, 'aria-label': 'Save folder'});
  ui.startStop = el('button', {class: 'btn', type: 'button', id: 'rec-start-stop', onclick: () => send('recordSettingsStartStop', payload())});
  ui.saveNow = el('button', {class: 'btn', type: 'button', id: 'rec-save-now', onclick: () => send('recordSettingsSaveNow')}, icon('save'), 'Save replay now');

  const capture = el('div', {class: 'fieldset'}, el('div', {class: 'fieldset-title'}, 'Capture'),
    el('label', {class: 'field'}, ui.sourceLabel, ui.monitor, ui.sourceNote),
    el('div', {class: 'field'}, el('span', {class: 'field-label'}, 'Replay length'), el('div', {class: 'range-row'}, ui.minutes, ui.minutesOut), ui.minutesHint),
    el('label', {class: 'field'}, el('span', {class: 'field-label'}, 'Frame rate'), ui.fps),
    el('div', {class: 'field'}, el('span', {class: 'field-label'}, 'Save replays to'),
      el('div', {class: 'field-row'}, ui.folder, el('button', {class: 'btn', type: 'button', id: 'rec-browse', onclick: () => send('recordSettingsBrowse')}, 'Browse…'))));

  ui.lock = null;
  const indicator = el('div', {class: 'fieldset'}, el('div', {class: 'fieldset-title'}, 'Recording indicator'),
    check('showRecIndicator', 'Show the indicator on screen', 'A small red dot while recording', applyIndicator),
    check('recIndicatorLocked', 'Lock its position', 'Unlock to drag it where you like', applyIndicator),
    el('div', {}, el('button', {class: 'mini-btn', type: 'button', id: 'rec-indicator-reset', onclick: () => send('recIndicatorReset')}, 'Reset position')));
  ui.lock = ui.checks.recIndicatorLocked;

  const right = el('div', {class: 'form'},
    el('div', {class: 'fieldset'}, el('div', {class: 'fieldset-title'}, 'Shortcuts'),
      el('div', {class: 'form-cols'},
        hotkeyField('rec-hotkey-start', 'Start / stop', 'startStopVK', 'startStopMods'),
        hotkeyField('rec-hotkey-save', 'Save replay', 'saveVK', 'saveMods')),
      ui.hotkeyNote),
    el('div', {class: 'fieldset'}, el('div', {class: 'fieldset-title'}, 'Behaviour'),
      check('autoStartOnPlay', 'Start recording when I press Play'),
      check('stopOnWowExit', 'Stop recording when the game closes'),
      check('promptSaveOnStop', 'Ask to save a replay when recording stops')),
    indicator);

  fill();
  paintRecording();
  return {
    kicker: 'Replay recorder',
    title: 'Recorder settings',
    wide: true,
    cancel: close,
    body: el('div', {class: 'form-cols'}, el('div', {class: 'form'}, capture), right),
    foot: [ui.saveNow, ui.startStop, el('span', {class: 'spacer'}),
      el('button', {class: 'btn btn-primary', type: 'button', id: 'rec-done', onclick: close}, 'Done')],
    onClose: () => {
      ui = null;
    },
  };
}

export function initRecordSettings(on) {
  registerModal('recordSettings', build);
  onState(paintRecording);
  on('recordSettingsState', (m) => {
    if (currentModal() !== 'recordSettings' || !ui) return;
    form = {...normalize(m), captureSource: form.captureSource};
    fill();
  });
  on('recordSettingsSources', (m) => {
    if (currentModal() !== 'recordSettings' || !ui) return;
    sources = {monitorNote: str(m.monitorNote), hotkeys: str(m.hotkeys), hotkeyPath: str(m.hotkeyPath)};
    form.captureSource = m.captureSource === 'game' ? 'game' : 'monitor';
    fill();
  });
  on('recordSettingsFolderChosen', (m) => {
    const folder = str(m.folder);
    if (!ui || !folder) return;
    form.saveFolder = folder;
    ui.folder.value = folder;
  });
  on('recordSettingsConflict', (m) => {
    const which = m.field === 'startStop' ? 'startStopVK' : m.field === 'save' ? 'saveVK' : null;
    if (!ui || !which) return;
    form[which] = 0;
    form[which === 'startStopVK' ? 'startStopMods' : 'saveMods'] = 0;
    const hk = ui.hotkeys[which];
    hk.paint();
    hk.button.classList.add('conflict');
    // Through the desktop's portal the desktop itself says no (the player may have declined it there).
    hk.note.textContent = sources && sources.hotkeyPath === 'portal-global-shortcuts'
      ? 'The desktop did not accept that shortcut. Choose another one.'
      : 'That shortcut is taken by another program. Choose another one.';
  });
}
