// The game language picker (only shown for Classic Era installations).

import {send} from './bridge.js';
import {$, el} from './dom.js';
import {flagSvg, localeName} from './flags.js';
import {attachMenu} from './menu.js';
import {getState} from './state.js';

let popup = null;

function render(menu) {
  const state = getState();
  const locales = state.langAvailable.length ? state.langAvailable : [state.gameLocale];
  const items = locales.map((code) =>
    el('button', {
      class: 'lang-item', type: 'button', role: 'menuitemradio', 'aria-checked': String(code === state.gameLocale),
      dataset: {locale: code},
      onclick: () => {
        popup.close();
        if (code !== state.gameLocale) send('setGameLocale', {locale: code});
      },
    }, flagSvg(code), el('span', {class: 'lang-name'}, localeName(code)), el('span', {class: 'lang-tag'}, code)));
  menu.replaceChildren(el('div', {class: 'menu-head'}, 'Game language'), ...items);
}

export function initLang() {
  const menu = $('#lang-menu');
  popup = attachMenu($('#lang-btn'), menu, {onOpen: () => render(menu)});
}
