// The HermesProxy console: coloured output lines, newest at the bottom, capped so a
// long session never grows the page without bound.

import {parseAnsi} from './ansi.js';
import {$, el, str} from './dom.js';

export const MAX_LINES = 3000;

let view = null;
let count = null;
let pending = [];
let scheduled = false;
let total = 0;

function renderLine(text) {
  const line = el('div', {class: 'con-line'});
  for (const run of parseAnsi(text)) {
    const span = document.createElement('span');
    span.textContent = run.text;
    const cls = [];
    if (typeof run.fg === 'number') cls.push('fg' + run.fg);
    else if (run.fg) span.style.color = run.fg;
    if (typeof run.bg === 'number') cls.push('bg' + run.bg);
    else if (run.bg) span.style.backgroundColor = run.bg;
    if (run.bold) cls.push('b');
    if (run.dim) cls.push('dim');
    if (run.italic) cls.push('i');
    if (run.underline) cls.push('u');
    if (cls.length) span.className = cls.join(' ');
    line.appendChild(span);
  }
  if (!line.firstChild) line.appendChild(document.createTextNode('\u00a0'));
  return line;
}

function flush() {
  scheduled = false;
  if (!view || pending.length === 0) return;
  const stick = view.scrollHeight - view.scrollTop - view.clientHeight < 24;
  const batch = pending.slice(-MAX_LINES);
  pending = [];
  const fragment = document.createDocumentFragment();
  for (const text of batch) fragment.appendChild(renderLine(text));
  view.appendChild(fragment);
  while (view.childElementCount > MAX_LINES) view.firstElementChild.remove();
  if (count) count.textContent = total.toLocaleString('en-US');
  if (stick) view.scrollTop = view.scrollHeight;
}

function schedule() {
  if (scheduled) return;
  scheduled = true;
  // Lines arrive in bursts; one layout per frame keeps the page responsive.
  if (document.visibilityState === 'hidden') setTimeout(flush, 50);
  else requestAnimationFrame(flush);
}

export function appendHermesLine(message) {
  // A line may itself hold several lines; each becomes its own row.
  const parts = str(message && message.text).split('\n');
  for (const part of parts) pending.push(part);
  total += parts.length;
  if (pending.length > MAX_LINES) pending = pending.slice(-MAX_LINES);
  schedule();
}

export function clearConsole() {
  pending = [];
  total = 0;
  if (view) view.replaceChildren();
  if (count) count.textContent = '0';
}

export function initConsole() {
  view = $('#console-view');
  count = $('#console-count');
  $('#console-clear').addEventListener('click', clearConsole);
  $('#console-bottom').addEventListener('click', () => {
    view.scrollTop = view.scrollHeight;
  });
}
