// Keyboard shortcuts as the launcher stores them: a Windows virtual-key code and the
// Windows hotkey modifier bits. The page does the translation from browser key events,
// the launcher stores the numbers as they come.

export const MOD_ALT = 1;
export const MOD_CONTROL = 2;
export const MOD_SHIFT = 4;
export const MOD_WIN = 8;

const NAMED = {
  Space: [0x20, 'Space'], Enter: [0x0d, 'Enter'], NumpadEnter: [0x0d, 'Enter'], Tab: [0x09, 'Tab'],
  PageUp: [0x21, 'Page Up'], PageDown: [0x22, 'Page Down'], End: [0x23, 'End'], Home: [0x24, 'Home'],
  ArrowLeft: [0x25, 'Left'], ArrowUp: [0x26, 'Up'], ArrowRight: [0x27, 'Right'], ArrowDown: [0x28, 'Down'],
  PrintScreen: [0x2c, 'Print Screen'], Insert: [0x2d, 'Insert'], Delete: [0x2e, 'Delete'],
  Pause: [0x13, 'Pause'], CapsLock: [0x14, 'Caps Lock'], NumLock: [0x90, 'Num Lock'], ScrollLock: [0x91, 'Scroll Lock'],
  NumpadMultiply: [0x6a, 'Num *'], NumpadAdd: [0x6b, 'Num +'], NumpadSubtract: [0x6d, 'Num -'],
  NumpadDecimal: [0x6e, 'Num .'], NumpadDivide: [0x6f, 'Num /'],
  Semicolon: [0xba, ';'], Equal: [0xbb, '='], Comma: [0xbc, ','], Minus: [0xbd, '-'], Period: [0xbe, '.'],
  Slash: [0xbf, '/'], Backquote: [0xc0, '`'], BracketLeft: [0xdb, '['], Backslash: [0xdc, '\\'],
  BracketRight: [0xdd, ']'], Quote: [0xde, "'"], IntlBackslash: [0xe2, '<'],
};

const MODIFIER_CODES = new Set(['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'AltGraph']);

// The virtual-key code for a KeyboardEvent.code, or 0 when the key cannot be a hotkey.
export function vkFromCode(code) {
  if (typeof code !== 'string' || MODIFIER_CODES.has(code)) return 0;
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^Digit([0-9])$/.exec(code);
  if (m) return 0x30 + Number(m[1]);
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return 0x60 + Number(m[1]);
  m = /^F([0-9]{1,2})$/.exec(code);
  if (m && Number(m[1]) >= 1 && Number(m[1]) <= 24) return 0x6f + Number(m[1]);
  return NAMED[code] ? NAMED[code][0] : 0;
}

export function modsFromEvent(e) {
  return (e.altKey ? MOD_ALT : 0) | (e.ctrlKey ? MOD_CONTROL : 0) | (e.shiftKey ? MOD_SHIFT : 0) | (e.metaKey ? MOD_WIN : 0);
}

function keyName(vk) {
  if ((vk >= 0x41 && vk <= 0x5a) || (vk >= 0x30 && vk <= 0x39)) return String.fromCharCode(vk);
  if (vk >= 0x60 && vk <= 0x69) return 'Num ' + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return 'F' + (vk - 0x6f);
  for (const [, [code, name]] of Object.entries(NAMED)) if (code === vk) return name;
  return 'Key ' + vk;
}

// "Ctrl + Shift + F9"; empty when no key is set.
export function hotkeyText(vk, mods) {
  if (!Number.isInteger(vk) || vk <= 0) return '';
  const parts = [];
  if (mods & MOD_CONTROL) parts.push('Ctrl');
  if (mods & MOD_ALT) parts.push('Alt');
  if (mods & MOD_SHIFT) parts.push('Shift');
  if (mods & MOD_WIN) parts.push('Win');
  parts.push(keyName(vk));
  return parts.join(' + ');
}
