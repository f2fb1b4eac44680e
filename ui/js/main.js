// Wires the page to the launcher and tells it the page is ready for its first state.

import {connect, on, send} from './bridge.js';
import {appendHermesLine, initConsole} from './console.js';
import {$, $$} from './dom.js';
import {applyAreas, applyNews, applyServerStats, initFeed} from './feed.js';
import {initLang} from './lang.js';
import {closeModal, initModals, showModal} from './modals.js';
import {initRecent} from './recent.js';
import {initSettings} from './settings.js';
import {applyState, getState, onState} from './state.js';
import {showToast} from './toast.js';

function selectTab(name) {
  const consoleTab = name === 'console';
  $('#tab-news').setAttribute('aria-selected', String(!consoleTab));
  $('#tab-console').setAttribute('aria-selected', String(consoleTab));
  $('#tab-news').tabIndex = consoleTab ? -1 : 0;
  $('#tab-console').tabIndex = consoleTab ? 0 : -1;
  $('#pane-news').hidden = consoleTab;
  $('#pane-console').hidden = !consoleTab;
  $('#console-tools').hidden = !consoleTab;
  if (consoleTab) {
    const view = $('#console-view');
    view.scrollTop = view.scrollHeight;
  }
}

function initTabs() {
  $('#tab-news').addEventListener('click', () => selectTab('news'));
  $('#tab-console').addEventListener('click', () => selectTab('console'));
  $('.tabs').addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    if ($('#tab-console').hidden) return;
    const toConsole = $('#tab-news').getAttribute('aria-selected') === 'true';
    selectTab(toConsole ? 'console' : 'news');
    $(toConsole ? '#tab-console' : '#tab-news').focus();
  });
  onState((state, before) => {
    const tab = $('#tab-console');
    tab.hidden = !state.showConsole;
    // The proxy just came up: show its output; when it goes away, go back to the news.
    if (state.showConsole && !(before && before.showConsole)) selectTab('console');
    if (!state.showConsole && tab.getAttribute('aria-selected') === 'true') selectTab('news');
  });
}

function initTitleBar() {
  $('#titlebar').addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.target.closest('button')) return;
    e.preventDefault();
    send('startDrag');
  });
  $('#btn-minimize').addEventListener('click', () => send('minimize'));
  $('#btn-close').addEventListener('click', () => send('close'));
  $('#btn-settings').addEventListener('click', () => send('openSettings'));
}

function initRealm() {
  const segs = $$('#realm .seg');
  for (const seg of segs) {
    seg.addEventListener('click', () => {
      const index = Number(seg.dataset.index);
      if (index !== getState().realmIndex) send('setRealm', {index});
    });
  }
  // Arrow keys move the choice like any radio group.
  $('#realm').addEventListener('keydown', (e) => {
    if (!['ArrowLeft', 'ArrowRight'].includes(e.key)) return;
    e.preventDefault();
    const visible = segs.filter((s) => !s.hidden && !s.disabled);
    const at = visible.indexOf(document.activeElement);
    const next = visible[(at + (e.key === 'ArrowRight' ? 1 : -1) + visible.length) % visible.length];
    if (next) {
      next.focus();
      next.click();
    }
  });
}

function initDock() {
  $('#btn-play').addEventListener('click', () => {
    const play = $('#btn-play');
    if (play.disabled) return;
    send(play.dataset.mode === 'install' ? 'browse' : 'startGame');
  });
  $('#btn-record').addEventListener('click', () => send(getState().isRecording ? 'stopRecording' : 'startRecording'));
  $('#btn-save-replay').addEventListener('click', () => send('saveReplay'));
  $('#btn-upload').addEventListener('click', () => send('uploadReplays'));
  $('#btn-record-settings').addEventListener('click', () => send('openRecordSettings'));
  for (const link of $$('.links [data-action]')) {
    link.addEventListener('click', () => send(link.dataset.action));
  }
}

// A launcher window is not a browser: a dropped file must not replace the page, and
// the right mouse button only matters where there is text to copy.
function initWindowHabits() {
  for (const type of ['dragover', 'drop']) document.addEventListener(type, (e) => e.preventDefault());
  document.addEventListener('contextmenu', (e) => {
    if (!e.target.closest('input, .console')) e.preventDefault();
  });
}

// Where the page's own start went, in ms since its navigation began: the document parsed, every
// module fetched and run (main.js runs last), the listeners set up. The launcher logs it.
function startTiming(modulesRun) {
  const nav = performance.getEntriesByType('navigation')[0];
  return {
    parsedMs: Math.round(nav ? nav.domInteractive : 0),
    modulesMs: Math.round(modulesRun),
    readyMs: Math.round(performance.now()),
  };
}

function start() {
  const modulesRun = performance.now();
  initWindowHabits();
  initModals();
  initSettings();
  initConsole();
  initFeed();
  initTabs();
  initTitleBar();
  initRealm();
  initDock();
  initRecent();
  initLang();

  on('state', applyState);
  on('hermesLine', appendHermesLine);
  on('showModal', showModal);
  on('hideModal', closeModal);
  on('notification', (m) => showToast(m.text));
  on('serverStats', applyServerStats);
  on('areasData', applyAreas);
  on('newsData', applyNews);

  // The page is useless inside a normal browser; say so instead of showing dead controls.
  if (!connect()) {
    applyState({status: 'This page runs inside the QUORVEL Launcher.'});
    return;
  }
  send('ready', startTiming(modulesRun));
}

start();
