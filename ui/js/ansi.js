// Splits a console line carrying ANSI SGR escape sequences into styled runs.
// Only colours and a few text attributes are understood; every other control
// sequence is dropped so it never shows up as garbage.

const ESC = '\u001b';

function freshStyle() {
  return {fg: null, bg: null, bold: false, dim: false, italic: false, underline: false};
}

// 0-15 keep their palette index (styled by CSS classes), 16-255 become rgb().
function color256(n) {
  if (n < 16) return n;
  if (n < 232) {
    const i = n - 16;
    const level = (v) => (v === 0 ? 0 : 55 + v * 40);
    return `rgb(${level(Math.floor(i / 36))}, ${level(Math.floor(i / 6) % 6)}, ${level(i % 6)})`;
  }
  const g = 8 + (n - 232) * 10;
  return `rgb(${g}, ${g}, ${g})`;
}

function byte(v) {
  return Number.isInteger(v) && v >= 0 && v <= 255;
}

function applySgr(style, params) {
  const codes = params.length ? params : [0];
  for (let i = 0; i < codes.length; i++) {
    const c = codes[i];
    if (c === 0) Object.assign(style, freshStyle());
    else if (c === 1) style.bold = true;
    else if (c === 2) style.dim = true;
    else if (c === 3) style.italic = true;
    else if (c === 4) style.underline = true;
    else if (c === 22) style.bold = style.dim = false;
    else if (c === 23) style.italic = false;
    else if (c === 24) style.underline = false;
    else if (c >= 30 && c <= 37) style.fg = c - 30;
    else if (c >= 90 && c <= 97) style.fg = c - 90 + 8;
    else if (c === 39) style.fg = null;
    else if (c >= 40 && c <= 47) style.bg = c - 40;
    else if (c >= 100 && c <= 107) style.bg = c - 100 + 8;
    else if (c === 49) style.bg = null;
    else if (c === 38 || c === 48) {
      const key = c === 38 ? 'fg' : 'bg';
      if (codes[i + 1] === 5 && byte(codes[i + 2])) {
        style[key] = color256(codes[i + 2]);
        i += 2;
      } else if (codes[i + 1] === 2 && byte(codes[i + 2]) && byte(codes[i + 3]) && byte(codes[i + 4])) {
        style[key] = `rgb(${codes[i + 2]}, ${codes[i + 3]}, ${codes[i + 4]})`;
        i += 4;
      } else {
        break;  // malformed extended colour: ignore the rest of this sequence
      }
    }
  }
}

// Returns [{text, fg, bg, bold, dim, italic, underline}], where fg/bg are null,
// a palette index 0-15 or an rgb() string built only from numbers.
export function parseAnsi(line) {
  const input = typeof line === 'string' ? line : '';
  const runs = [];
  const style = freshStyle();
  let text = '';
  const flush = () => {
    if (text) runs.push({text, ...style});
    text = '';
  };
  for (let i = 0; i < input.length; i++) {
    const ch = input[i];
    if (ch === ESC) {
      if (input[i + 1] === '[') {
        // CSI: parameters and intermediates up to a final byte in @..~
        let j = i + 2;
        while (j < input.length && !(input.charCodeAt(j) >= 0x40 && input.charCodeAt(j) <= 0x7e)) j++;
        if (j < input.length && input[j] === 'm') {
          const body = input.slice(i + 2, j);
          if (/^[0-9;]*$/.test(body)) {
            flush();
            applySgr(style, body === '' ? [] : body.split(';').map((p) => (p === '' ? 0 : Number(p))));
          }
        }
        i = j;
      } else if (input[i + 1] === ']') {
        // OSC (window titles and the like) runs to BEL or ST
        let j = i + 2;
        while (j < input.length && input[j] !== '\u0007' && !(input[j] === ESC && input[j + 1] === '\\')) j++;
        i = input[j] === ESC ? j + 1 : j;
      } else {
        i += 1;
      }
      continue;
    }
    const code = input.charCodeAt(i);
    if (ch === '\t') text += '    ';
    else if (code >= 0x20 && code !== 0x7f) text += ch;
  }
  flush();
  return runs;
}
