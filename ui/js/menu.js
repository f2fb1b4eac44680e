// A popup menu anchored to a button: opens on click, closes on Escape, on a click
// outside or after a choice; arrow keys move between the menu's focusable items.

const openMenus = new Set();

function focusables(menu) {
  return Array.from(menu.querySelectorAll('button:not(:disabled), input')).filter((n) => !n.closest('[hidden]'));
}

export function attachMenu(button, menu, {onOpen} = {}) {
  const api = {
    isOpen: () => !menu.hidden,
    open() {
      if (!menu.hidden) return;
      for (const other of openMenus) other.close(false);
      if (onOpen) onOpen();
      menu.hidden = false;
      button.setAttribute('aria-expanded', 'true');
      openMenus.add(api);
      const first = menu.querySelector('[aria-checked="true"], .current .recent-pick') || focusables(menu)[0];
      if (first) first.focus();
    },
    close(returnFocus = true) {
      if (menu.hidden) return;
      menu.hidden = true;
      button.setAttribute('aria-expanded', 'false');
      openMenus.delete(api);
      if (returnFocus) button.focus();
    },
  };

  button.addEventListener('click', () => (menu.hidden ? api.open() : api.close()));
  button.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      api.open();
    }
  });
  menu.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'INPUT') return;
    if (e.key === 'Escape') {
      e.preventDefault();
      api.close();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const items = focusables(menu);
      const at = items.indexOf(document.activeElement);
      const step = e.key === 'ArrowDown' ? 1 : -1;
      const next = items[(at + step + items.length) % items.length];
      if (next) next.focus();
    } else if (e.key === 'Tab') {
      api.close(false);
    }
  });
  return api;
}

document.addEventListener('mousedown', (e) => {
  for (const menu of openMenus) {
    if (!e.target.closest('.menu') && !e.target.closest('[aria-haspopup="menu"]')) menu.close(false);
  }
});
