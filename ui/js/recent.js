// The install path button and its menu of recent installations: pick one, give it a
// name, remove it from the list, or browse for another folder.

import {send} from './bridge.js';
import {$, el, icon} from './dom.js';
import {attachMenu} from './menu.js';
import {getState, onState} from './state.js';

const TITLE_MAX = 60;
const KINDS = {1: '1.14.2', 2: '1.12.1'};

let menu = null;
let popup = null;
let renamingPath = null;

function folderName(path) {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

function samePath(a, b) {
  return a.replace(/[\\/]+$/, '').toLowerCase() === b.replace(/[\\/]+$/, '').toLowerCase();
}

function startRename(path) {
  renamingPath = path;
  render();
  const input = menu.querySelector('.rename-input');
  if (input) {
    input.focus();
    input.select();
  }
}

function finishRename(path, title, commit) {
  if (renamingPath !== path) return;
  renamingPath = null;
  if (commit) send('setRecentPathTitle', {path, title: title.trim().slice(0, TITLE_MAX)});
  render();
  const row = Array.from(menu.querySelectorAll('.recent-item')).find((n) => n.dataset.path === path);
  if (row) row.querySelector('.recent-pick').focus();
}

function renameRow(entry) {
  const input = el('input', {
    class: 'rename-input',
    type: 'text',
    maxlength: TITLE_MAX,
    'aria-label': 'Name for ' + entry.path,
    placeholder: folderName(entry.path),
    spellcheck: 'false',
  });
  input.value = entry.title;
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      finishRename(entry.path, input.value, true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      finishRename(entry.path, '', false);
    }
  });
  input.addEventListener('blur', () => finishRename(entry.path, input.value, true));
  return el('div', {class: 'recent-item renaming', dataset: {path: entry.path}}, input);
}

function entryRow(entry, state) {
  const busy = state.workerBusy || state.isLaunching;
  const isCurrent = !!state.installPath && samePath(entry.path, state.installPath);
  const name = entry.title || folderName(entry.path);
  const pick = el('button', {
    class: 'recent-pick',
    type: 'button',
    role: 'menuitem',
    title: entry.path,
    disabled: busy,
    onclick: () => {
      send('selectRecentPath', {path: entry.path});
      popup.close();
    },
  }, el('span', {class: 'recent-title'}, name), el('span', {class: 'recent-path'}, entry.path));
  return el('div', {class: 'recent-item' + (isCurrent ? ' current' : ''), dataset: {path: entry.path}},
    pick,
    KINDS[entry.type] ? el('span', {class: 'recent-kind'}, KINDS[entry.type]) : null,
    el('button', {
      class: 'icon-btn', type: 'button', title: 'Rename', 'aria-label': 'Rename ' + name,
      onclick: () => startRename(entry.path),
    }, icon('pencil')),
    el('button', {
      class: 'icon-btn danger', type: 'button', title: 'Remove from list', 'aria-label': 'Remove ' + name + ' from list',
      onclick: () => send('deleteRecentPath', {path: entry.path}),
    }, icon('trash')));
}

function render() {
  const state = getState();
  const rows = [el('div', {class: 'menu-head'}, 'Recent installations')];
  if (state.recentPaths.length === 0) rows.push(el('div', {class: 'menu-empty'}, 'No installations yet.'));
  for (const entry of state.recentPaths) {
    rows.push(renamingPath === entry.path ? renameRow(entry) : entryRow(entry, state));
  }
  rows.push(el('div', {class: 'menu-sep'}));
  rows.push(el('button', {
    class: 'menu-action', type: 'button', role: 'menuitem', disabled: state.workerBusy || state.isLaunching,
    onclick: () => {
      popup.close();
      send('browse');
    },
  }, icon('plus'), 'Add or install another folder…'));
  // Checks the installed files against the client archive and fetches only the damaged ones.
  rows.push(el('button', {
    class: 'menu-action', type: 'button', role: 'menuitem', id: 'menu-repair',
    disabled: !state.installPath || state.workerBusy || state.isLaunching,
    onclick: () => {
      popup.close();
      send('repairGameFiles');
    },
  }, icon('refresh'), 'Repair game files'));
  menu.replaceChildren(...rows);
}

export function initRecent() {
  menu = $('#recent-menu');
  popup = attachMenu($('#install-path'), menu, {onOpen: render});
  $('#btn-browse').addEventListener('click', () => send('browse'));
  onState(() => {
    // A rename in progress keeps its input; everything else follows the new list.
    if (!popup.isOpen() || renamingPath !== null) return;
    const focusedPath = document.activeElement && document.activeElement.closest('.recent-item');
    const keep = focusedPath ? focusedPath.dataset.path : null;
    render();
    const again = keep && Array.from(menu.querySelectorAll('.recent-item')).find((n) => n.dataset.path === keep);
    if (again) again.querySelector('.recent-pick').focus();
  });
}
