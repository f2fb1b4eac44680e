// Small drawn flags for the game's text locales. Drawn as SVG so they look the same
// on every machine (colour emoji fonts are often missing on Linux desktops).

const NS = 'http://www.w3.org/2000/svg';

export const LOCALE_NAMES = {
  enUS: 'English (US)',
  enGB: 'English (UK)',
  deDE: 'Deutsch',
  frFR: 'Français',
  esES: 'Español (EU)',
  esMX: 'Español (AL)',
  ptBR: 'Português (BR)',
  itIT: 'Italiano',
  ruRU: 'Русский',
  // In English: CJK fonts are often missing on Linux desktops and would show as boxes.
  koKR: 'Korean',
  zhCN: 'Chinese (Simplified)',
  zhTW: 'Chinese (Traditional)',
};

const rect = (x, y, w, h, fill) => ['rect', {x, y, width: w, height: h, fill}];
const hBands = (...colors) => colors.map((c, i) => rect(0, (20 / colors.length) * i, 30, 20 / colors.length, c));
const vBands = (...colors) => colors.map((c, i) => rect((30 / colors.length) * i, 0, 30 / colors.length, 20, c));
const star = (cx, cy, r, fill) => {
  const pts = [];
  for (let k = 0; k < 10; k++) {
    const a = -Math.PI / 2 + (k * Math.PI) / 5;
    const rr = k % 2 ? r * 0.4 : r;
    pts.push(`${(cx + rr * Math.cos(a)).toFixed(2)},${(cy + rr * Math.sin(a)).toFixed(2)}`);
  }
  return ['polygon', {points: pts.join(' '), fill}];
};

const usStripes = () => {
  const shapes = [rect(0, 0, 30, 20, '#fff')];
  for (let i = 0; i < 7; i++) shapes.push(rect(0, (i * 2 * 20) / 13, 30, 20 / 13, '#b22234'));
  shapes.push(rect(0, 0, 12, (7 * 20) / 13, '#3c3b6e'));
  return shapes;
};

const FLAGS = {
  enUS: usStripes,
  enGB: () => [
    rect(0, 0, 30, 20, '#012169'),
    ['path', {d: 'M0,0 L30,20 M30,0 L0,20', stroke: '#fff', 'stroke-width': 4}],
    ['path', {d: 'M0,0 L30,20 M30,0 L0,20', stroke: '#c8102e', 'stroke-width': 1.6}],
    ['path', {d: 'M15,0 V20 M0,10 H30', stroke: '#fff', 'stroke-width': 6}],
    ['path', {d: 'M15,0 V20 M0,10 H30', stroke: '#c8102e', 'stroke-width': 3.4}],
  ],
  deDE: () => hBands('#000', '#dd0000', '#ffce00'),
  frFR: () => vBands('#0055a4', '#fff', '#ef4135'),
  itIT: () => vBands('#009246', '#fff', '#ce2b37'),
  ruRU: () => hBands('#fff', '#0039a6', '#d52b1e'),
  esES: () => [rect(0, 0, 30, 20, '#c60b1e'), rect(0, 5, 30, 10, '#ffc400')],
  esMX: () => [...vBands('#006847', '#fff', '#ce1126'), ['circle', {cx: 15, cy: 10, r: 2.6, fill: '#8c5a2b'}]],
  ptBR: () => [
    rect(0, 0, 30, 20, '#009c3b'),
    ['polygon', {points: '15,2.5 27.5,10 15,17.5 2.5,10', fill: '#ffdf00'}],
    ['circle', {cx: 15, cy: 10, r: 4.6, fill: '#002776'}],
  ],
  koKR: () => [
    rect(0, 0, 30, 20, '#fff'),
    ['circle', {cx: 15, cy: 10, r: 5, fill: '#0047a0'}],
    ['path', {d: 'M10,10 A5,5 0 0 1 20,10 A2.5,2.5 0 0 1 15,10 A2.5,2.5 0 0 0 10,10 Z', fill: '#cd2e3a'}],
  ],
  zhCN: () => [rect(0, 0, 30, 20, '#de2910'), star(6, 5.5, 3.6, '#ffde00'), star(11.5, 2.5, 1, '#ffde00'),
    star(13, 5, 1, '#ffde00'), star(13, 8, 1, '#ffde00'), star(11.5, 10.5, 1, '#ffde00')],
  zhTW: () => [rect(0, 0, 30, 20, '#fe0000'), rect(0, 0, 15, 10, '#000095'),
    ['circle', {cx: 7.5, cy: 5, r: 2.6, fill: '#fff'}]],
};

// Own keys only: a locale word such as "constructor" from a hand-edited Config.wtf must not
// find Object's built-ins.
export function localeName(code) {
  return Object.hasOwn(LOCALE_NAMES, code) ? LOCALE_NAMES[code] : code;
}

// A flag for the locale, or a neutral badge with the two-letter region for unknown codes.
export function flagSvg(code) {
  const svg = document.createElementNS(NS, 'svg');
  svg.setAttribute('viewBox', '0 0 30 20');
  svg.setAttribute('class', 'flag');
  svg.setAttribute('aria-hidden', 'true');
  const draw = Object.hasOwn(FLAGS, code) ? FLAGS[code] : null;
  const shapes = draw
    ? draw()
    : [rect(0, 0, 30, 20, '#2E2212'),
      ['text', {x: 15, y: 14, 'text-anchor': 'middle', 'font-size': 10, fill: '#ECDAB0', 'font-weight': 700}]];
  for (const [tag, attrs] of shapes) {
    const node = document.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
    if (tag === 'text') node.textContent = String(code || '').slice(2, 4).toUpperCase() || '??';
    svg.appendChild(node);
  }
  return svg;
}
