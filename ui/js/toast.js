// Short-lived notices in the lower right corner.

import {$, el, icon, str} from './dom.js';

const MAX_TOASTS = 3;
const SHOW_MS = 4500;

function dismiss(node) {
  if (node.classList.contains('leaving')) return;
  node.classList.add('leaving');
  setTimeout(() => node.remove(), 260);
}

export function showToast(text, iconName = 'check') {
  const message = str(text).trim();
  if (!message) return;
  const root = $('#toasts');
  const node = el('div', {class: 'toast', role: 'status'}, icon(iconName), el('span', {}, message.slice(0, 300)));
  node.addEventListener('click', () => dismiss(node));
  root.appendChild(node);
  while (root.childElementCount > MAX_TOASTS) root.firstElementChild.remove();
  setTimeout(() => dismiss(node), SHOW_MS);
}
