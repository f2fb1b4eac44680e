// Dialogs the launcher asks for with {"type":"showModal","modal":name}. Each dialog
// answers with its own actions; the install dialogs close as soon as they answer,
// the settings dialogs wait for the launcher's {"type":"hideModal"}.

import {send} from './bridge.js';
import {$, el, icon} from './dom.js';

const builders = new Map();
let open = null;  // {name, node, cancel, restoreFocus}

export function registerModal(name, builder) {
  builders.set(name, builder);
}

export function currentModal() {
  return open ? open.name : null;
}

function focusables(node) {
  return Array.from(node.querySelectorAll('button, input, select, [tabindex="0"]'))
    .filter((n) => !n.disabled && !n.closest('[hidden]'));
}

export function closeModal() {
  if (!open) return;
  const {restoreFocus, onClose} = open;
  open = null;
  const root = $('#modal-root');
  root.hidden = true;
  root.replaceChildren();
  if (onClose) onClose();
  if (restoreFocus && document.contains(restoreFocus)) restoreFocus.focus();
}

// Sends the answer and closes the dialog.
export function answer(action, params) {
  closeModal();
  send(action, params);
}

export function showModal(message) {
  const name = typeof message.modal === 'string' ? message.modal : '';
  const builder = builders.get(name);
  if (!builder) return;
  const restoreFocus = open ? open.restoreFocus : document.activeElement;
  if (open) closeModal();
  const parts = builder();
  const dialog = el('div', {
    class: 'modal' + (parts.wide ? ' modal-wide' : ''),
    role: 'dialog',
    tabindex: '-1',
    'aria-modal': 'true',
    'aria-labelledby': 'modal-title',
    dataset: {modal: name},
  });
  const head = el('div', {class: 'modal-head'},
    el('div', {}, parts.kicker ? el('div', {class: 'modal-kicker'}, parts.kicker) : null,
      el('h2', {class: 'modal-title', id: 'modal-title'}, parts.title)),
    parts.cancel ? el('button', {class: 'icon-btn modal-x', type: 'button', 'aria-label': 'Close', title: 'Close', onclick: parts.cancel}, icon('close')) : null);
  dialog.append(head);
  if (parts.text) dialog.append(el('p', {class: 'modal-text'}, parts.text));
  if (parts.body) dialog.append(el('div', {class: 'modal-body'}, parts.body));
  if (parts.foot) dialog.append(el('div', {class: 'modal-foot'}, parts.foot));
  const root = $('#modal-root');
  root.replaceChildren(dialog);
  root.hidden = false;
  open = {name, node: dialog, cancel: parts.cancel, restoreFocus, onClose: parts.onClose};
  // Dialogs with an obvious first choice focus it; forms start on the dialog itself.
  (dialog.querySelector('[data-autofocus]') || dialog).focus();
}

function onKey(e) {
  if (!open) return;
  if (e.key === 'Escape') {
    if (e.defaultPrevented) return;
    e.preventDefault();
    if (open.cancel) open.cancel();
  } else if (e.key === 'Tab') {
    // Keep keyboard focus inside the dialog.
    const items = focusables(open.node);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || active === open.node || !open.node.contains(active))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !open.node.contains(active))) {
      e.preventDefault();
      first.focus();
    }
  }
}

function choice({iconName, title, version, text, tag, onclick, autofocus, id}) {
  return el('button', {class: 'choice', type: 'button', onclick, 'data-autofocus': autofocus, id},
    el('span', {class: 'choice-icon'}, icon(iconName)),
    version ? el('span', {class: 'choice-version'}, version) : null,
    el('span', {class: 'choice-title'}, title),
    el('span', {class: 'choice-text'}, text),
    tag ? el('span', {class: 'choice-tag'}, tag) : null);
}

registerModal('installMode', () => {
  const cancel = () => answer('installModeClose');
  return {
    kicker: 'Game installation',
    title: 'Where should QUORVEL play from?',
    text: 'Install a fresh copy of the game, or point the launcher at one you already have.',
    cancel,
    body: el('div', {class: 'choices'},
      choice({
        id: 'choice-new', iconName: 'down', title: 'New installation', autofocus: true,
        text: 'Download the game client, HermesProxy and the QUORVEL addon into a folder of your choice.',
        tag: 'Recommended', onclick: () => answer('installModeChoice', {choice: 'new'}),
      }),
      choice({
        id: 'choice-existing', iconName: 'folder', title: 'Existing installation',
        text: 'Use a WoW Classic Era 1.14.2 or Vanilla 1.12.1 client that is already on this computer.',
        tag: 'Select its folder', onclick: () => answer('installModeChoice', {choice: 'existing'}),
      })),
    foot: el('button', {class: 'btn btn-ghost', type: 'button', onclick: cancel}, 'Cancel'),
  };
});

registerModal('versionPicker', () => {
  const back = () => answer('versionPickerBack');
  return {
    kicker: 'New installation',
    title: 'Choose the game version',
    text: 'Both versions connect to QUORVEL. You can add the other one later.',
    cancel: back,
    body: el('div', {class: 'choices'},
      choice({
        id: 'choice-114', iconName: 'shield', version: '1.14.2', title: 'Classic Era', autofocus: true,
        text: 'The modern Classic client with HermesProxy. Current graphics, addon support and the 41-yard nameplates option.',
        onclick: () => answer('versionPickerChoice', {version: 114}),
      }),
      choice({
        id: 'choice-112', iconName: 'box', version: '1.12.1', title: 'Vanilla',
        text: 'The original 2006 client, tuned for QUORVEL. Light on older computers.',
        onclick: () => answer('versionPickerChoice', {version: 112}),
      })),
    foot: el('button', {class: 'btn btn-ghost', type: 'button', onclick: back}, '← Back'),
  };
});

registerModal('ptr', () => {
  const dismiss = () => answer('ptrDismiss');
  return {
    kicker: 'Test realm',
    title: 'You are switching to the test realm',
    text: 'The test realm runs upcoming changes before they reach the live realm. Characters there are separate, and the realm can be reset or taken down at any time. Accounts need access before they can log in.',
    cancel: dismiss,
    foot: [
      el('button', {class: 'btn btn-ghost', type: 'button', onclick: dismiss, id: 'ptr-dismiss'}, 'Got it'),
      el('button', {class: 'btn btn-primary', type: 'button', 'data-autofocus': true, id: 'ptr-request',
        onclick: () => answer('ptrRequestAccess')}, 'Request access', icon('external')),
    ],
  };
});

export function initModals() {
  document.addEventListener('keydown', onKey);
}
