// Renders the launcher's state snapshot. The page keeps no state of its own that
// matters: whatever the last "state" message said is what the player sees.

import {$, $$, arr, bool, num, obj, setText, show, str} from './dom.js';
import {send} from './bridge.js';
import {flagSvg, localeName} from './flags.js';
import {showToast} from './toast.js';

const CLIENT_TYPES = {1: 'Classic Era', 2: 'Vanilla'};
const READY_TEXT = 'Ready to Play';

let current = normalizeState({});
let seen = false;
const listeners = [];

export function getState() {
  return current;
}

export function onState(listener) {
  listeners.push(listener);
}

// Every field read with its type checked; anything missing or malformed falls back
// to what an empty launcher would show.
export function normalizeState(raw) {
  const s = obj(raw) || {};
  const versions = obj(s.versions) || {};
  const recent = [];
  for (const entry of arr(s.recentPaths)) {
    const e = obj(entry);
    const path = e ? str(e.path) : '';
    if (path) recent.push({path, title: str(e.title), type: num(e.type, 0)});
  }
  const locales = arr(s.langAvailable).filter((l) => typeof l === 'string' && l.length > 0 && l.length <= 8);
  const progress = num(s.progress, 0);
  return {
    status: str(s.status),
    progress: Math.max(0, Math.min(100, Math.round(progress))),
    installPath: str(s.installPath),
    recentPaths: recent,
    isInstalled: bool(s.isInstalled),
    isRecording: bool(s.isRecording),
    canSaveReplay: bool(s.canSaveReplay),
    playEnabled: bool(s.playEnabled),
    workerBusy: bool(s.workerBusy),
    isLaunching: bool(s.isLaunching),
    downloadRunning: bool(s.downloadRunning),
    downloadPaused: bool(s.downloadPaused),
    realmIndex: num(s.realmIndex, 0),
    isDev: bool(s.isDev),
    clientType: num(s.clientType, 0),
    showConsole: bool(s.showConsole),
    showRecordingNotifications: bool(s.showRecordingNotifications, true),
    showLangFlag: bool(s.showLangFlag),
    gameLocale: str(s.gameLocale) || 'enUS',
    langAvailable: locales,
    launchExe: str(s.launchExe),
    versions: {
      launcher: str(versions.launcher),
      hermes: str(versions.hermes),
      addon: str(versions.addon),
      client: str(versions.client),
    },
  };
}

function renderStatus(s) {
  const status = $('#status');
  setText(status, s.status);
  status.title = s.status;
  status.classList.toggle('ready', s.status === READY_TEXT);
  status.classList.toggle('error', /^error\b/i.test(s.status));

  const bar = $('#progress');
  const busy = s.workerBusy;
  const indeterminate = busy && s.progress <= 0;
  bar.classList.toggle('indeterminate', indeterminate);
  bar.classList.toggle('idle', !busy);
  bar.setAttribute('aria-valuenow', String(s.progress));
  $('#progress-fill').style.width = s.progress + '%';
  setText($('#progress-pct'), busy && s.progress > 0 ? s.progress + '%' : '');

  // The client download can be held: Pause while it runs, Resume once it is held (also after a
  // restart, when nothing runs yet).
  const pause = $('#btn-download-pause');
  const resumable = s.downloadPaused && !s.workerBusy;
  show(pause, (s.downloadRunning && !s.downloadPaused) || resumable);
  setText(pause, resumable ? 'Resume' : 'Pause');
  pause.disabled = s.downloadPaused && !resumable;  // held, but the worker has not stopped yet
  pause.onclick = () => send(resumable ? 'resumeDownload' : 'pauseDownload');
}

function renderInstall(s) {
  const text = $('#install-text');
  setText(text, s.installPath || 'No installation selected');
  text.classList.toggle('empty', !s.installPath);
  $('#install-path').title = s.installPath;
  show($('#install-ok'), s.isInstalled && !!s.installPath);
  const type = $('#install-type');
  setText(type, CLIENT_TYPES[s.clientType] || '');
  show(type, !!CLIENT_TYPES[s.clientType]);
  $('#btn-browse').disabled = s.workerBusy || s.isLaunching;
}

function renderPlay(s) {
  const play = $('#btn-play');
  let label = 'Play';
  let mode = '';
  if (s.isLaunching) {
    label = 'Launching';
    mode = 'launching';
  } else if (s.workerBusy) {
    label = 'Updating';
    mode = 'busy';
  } else if (!s.installPath) {
    label = 'Install';
    mode = 'install';
  }
  play.className = 'play' + (mode ? ' is-' + mode : '');
  play.dataset.mode = mode || 'play';
  setText($('#play-label'), label);
  play.disabled = mode === 'install' ? false : !s.playEnabled || s.isLaunching || s.workerBusy;
  play.setAttribute('aria-busy', String(mode === 'launching' || mode === 'busy'));
  setText($('#launch-exe'), s.launchExe ? 'Starts ' + s.launchExe : '');
  $('#launch-exe').title = s.launchExe;
}

function renderRealm(s) {
  for (const seg of $$('#realm .seg')) {
    const index = Number(seg.dataset.index);
    seg.setAttribute('aria-checked', String(index === s.realmIndex));
    seg.tabIndex = index === s.realmIndex ? 0 : -1;
    seg.disabled = s.isLaunching;
    if (index === 2) show(seg, s.isDev || s.realmIndex === 2);
  }
}

function renderLang(s) {
  show($('#lang'), s.showLangFlag);
  const flag = $('#lang-flag');
  if (flag.dataset.code !== s.gameLocale) {
    flag.replaceChildren(flagSvg(s.gameLocale));
    flag.dataset.code = s.gameLocale;
  }
  setText($('#lang-code'), s.gameLocale);
  $('#lang-btn').title = 'Game language: ' + localeName(s.gameLocale);
}

function renderRecorder(s, before) {
  const rec = $('#btn-record');
  rec.classList.toggle('recording', s.isRecording);
  rec.setAttribute('aria-pressed', String(s.isRecording));
  rec.title = s.isRecording ? 'Stop recording' : 'Start recording gameplay into the replay buffer';
  setText($('#record-label'), s.isRecording ? 'Stop' : 'Record');
  rec.querySelector('use').setAttribute('href', s.isRecording ? '#i-stop' : '#i-record');
  $('#btn-save-replay').disabled = !s.canSaveReplay;
  if (before && before.isRecording !== s.isRecording && s.showRecordingNotifications) {
    showToast(s.isRecording ? 'Recording started' : 'Recording stopped', s.isRecording ? 'record' : 'stop');
  }
}

function renderVersions(s) {
  const parts = [
    ['Launcher', s.versions.launcher, 'launcher', 'QUORVEL Launcher'],
    ['Proxy', s.versions.hermes, 'hermes', 'HermesProxy'],
    ['Addon', s.versions.addon, 'addon', 'QUORVEL addon'],
    ['Client', s.versions.client, 'client', 'Game client'],
  ];
  const root = $('#versions');
  root.replaceChildren();
  for (const [name, value, key, title] of parts) {
    if (!value) continue;
    const item = document.createElement('span');
    item.dataset.version = key;
    item.title = title + ' ' + value;
    item.append(name + ' ');
    const b = document.createElement('b');
    b.textContent = value;
    item.append(b);
    root.append(item);
  }
  $('#dev-badge').hidden = !s.isDev;
  $('#btn-check-updates').disabled = s.workerBusy;
}

export function applyState(message) {
  const before = seen ? current : null;
  current = normalizeState(message);
  seen = true;
  renderStatus(current);
  renderInstall(current);
  renderPlay(current);
  renderRealm(current);
  renderLang(current);
  renderRecorder(current, before);
  renderVersions(current);
  for (const listener of listeners) listener(current, before);
}
