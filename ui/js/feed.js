// The website feed: realm statistics, busiest areas and the latest news. The feed is
// outside data; each message is normalised field by field (wrong types dropped,
// lengths capped) before anything is drawn, and all text goes in as text nodes.
// The format is described in ui/FEED.md.

import {send} from './bridge.js';
import {$, arr, el, icon, num, obj, str, webUrl} from './dom.js';
import {getState, onState} from './state.js';

const MAX_NEWS = 8;
const MAX_AREAS = 15;
const REALM_KEYS = ['live', 'test', 'dev'];
const STATUS_WORDS = {online: 'Online', offline: 'Offline', maintenance: 'Maintenance', starting: 'Starting'};

let stats = null;

const clip = (value, max) => str(value).trim().slice(0, max);
const count = (value) => {
  const n = num(value, null);
  return n === null || n < 0 ? null : Math.floor(n);
};

function listOf(data, key) {
  if (Array.isArray(data)) return data;
  const o = obj(data);
  return o ? arr(o[key]) : [];
}

// Dates arrive as ISO text or as Unix seconds. A bare calendar date ("2026-12-11") names that
// day wherever the player lives; parsed as UTC midnight it would show the day before west of UTC.
function toDate(value) {
  let date = null;
  const day = typeof value === 'string' ? /^\s*(\d{4})-(\d{2})-(\d{2})\s*$/.exec(value) : null;
  if (day) {
    const [year, month, dayOfMonth] = day.slice(1).map(Number);
    date = new Date(year, month - 1, dayOfMonth);
    if (date.getMonth() !== month - 1 || date.getDate() !== dayOfMonth) date = null;  // "2026-02-31"
  } else if (typeof value === 'number' && Number.isFinite(value) && value > 0) {
    date = new Date(value * 1000);
  } else if (typeof value === 'string' && value.trim()) {
    date = new Date(value.trim());
  }
  return date && !Number.isNaN(date.getTime()) ? date : null;
}

const fmt = (n) => n.toLocaleString('en-US');

function uptimeText(seconds) {
  if (seconds === null) return '';
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return d > 0 ? `${d}d ${h}h` : h > 0 ? `${h}h ${m}m` : `${m}m`;
}

function ago(date) {
  const s = Math.round((Date.now() - date.getTime()) / 1000);
  if (s < 90) return 'just now';
  if (s < 3600) return Math.round(s / 60) + ' min ago';
  if (s < 86400) return Math.round(s / 3600) + ' h ago';
  return date.toLocaleDateString('en-GB', {day: 'numeric', month: 'short'});
}

// ---- realm statistics ------------------------------------------------------------

export function normalizeStats(data) {
  const root = obj(data);
  if (!root) return null;
  const realmsRaw = Array.isArray(root.realms) ? root.realms : [root];
  const realms = [];
  for (const r of realmsRaw) {
    const o = obj(r);
    if (!o) continue;
    const status = clip(o.status, 20).toLowerCase();
    const known = Object.hasOwn(STATUS_WORDS, status);  // own keys only: "constructor" is just a word
    realms.push({
      key: clip(o.key, 20).toLowerCase(),
      name: clip(o.name, 40),
      status: known ? status : status ? 'unknown' : '',
      statusText: known ? STATUS_WORDS[status] : clip(o.status, 20),
      online: count(o.online),
      capacity: count(o.capacity),
      alliance: count(o.alliance),
      horde: count(o.horde),
      queue: count(o.queue),
      uptime: count(o.uptime),
    });
  }
  return {
    serverName: clip(root.server_name, 40),
    updated: toDate(root.updated_at),
    realms: realms.filter((r) => r.name || r.status || r.online !== null),
  };
}

function stat(label, value, extra) {
  return el('div', {class: 'stat'}, el('div', {class: 'stat-label'}, label),
    el('div', {class: 'stat-value'}, value, extra ? el('small', {}, ' ' + extra) : null));
}

function renderStats() {
  const root = $('#stats');
  $('#server-name').textContent = (stats && stats.serverName) || 'QUORVEL';
  if (!stats || stats.realms.length === 0) {
    root.replaceChildren(el('div', {class: 'placeholder'}, 'Realm status is not available right now.'));
    return;
  }
  const want = REALM_KEYS[getState().realmIndex] || 'live';
  const realm = stats.realms.find((r) => r.key === want) || stats.realms[0];
  const head = el('div', {class: 'realm-head'},
    el('div', {class: 'realm-name'}, realm.name || 'Realm'),
    realm.statusText ? el('span', {class: 'realm-state ' + realm.status}, realm.statusText) : null);
  const cells = [];
  if (realm.online !== null) cells.push(stat('Online', fmt(realm.online), realm.capacity ? '/ ' + fmt(realm.capacity) : ''));
  if (realm.uptime !== null) cells.push(stat('Uptime', uptimeText(realm.uptime)));
  if (realm.queue !== null && realm.queue > 0) cells.push(stat('Queue', fmt(realm.queue)));
  const parts = [head];
  if (cells.length) parts.push(el('div', {class: 'stat-grid'}, cells));
  const a = realm.alliance ?? 0;
  const h = realm.horde ?? 0;
  if (a + h > 0) {
    const pa = Math.round((a / (a + h)) * 100);
    const bar = el('div', {class: 'faction-bar', role: 'img', 'aria-label': `Alliance ${pa}%, Horde ${100 - pa}%`},
      el('span', {class: 'alliance'}), el('span', {class: 'horde'}));
    bar.children[0].style.width = pa + '%';
    bar.children[1].style.width = 100 - pa + '%';
    parts.push(el('div', {class: 'factions'}, bar, el('div', {class: 'faction-legend'},
      el('span', {class: 'a'}, `Alliance ${pa}%`), el('span', {class: 'h'}, `Horde ${100 - pa}%`))));
  }
  if (stats.updated) parts.push(el('div', {class: 'stats-updated'}, 'Updated ' + ago(stats.updated)));
  root.replaceChildren(...parts);
}

// ---- areas ------------------------------------------------------------------------

const FACTIONS = new Set(['alliance', 'horde', 'contested', 'sanctuary']);

export function normalizeAreas(data) {
  const out = [];
  for (const item of listOf(data, 'areas')) {
    const o = obj(item);
    if (!o) continue;
    const name = clip(o.name, 48);
    if (!name) continue;
    const faction = clip(o.faction, 16).toLowerCase();
    out.push({name, players: count(o.players) ?? 0, levels: clip(o.levels, 12), faction: FACTIONS.has(faction) ? faction : ''});
  }
  out.sort((x, y) => y.players - x.players);
  return out.slice(0, MAX_AREAS);
}

function renderAreas(areas) {
  const root = $('#areas');
  if (areas.length === 0) {
    root.replaceChildren(el('div', {class: 'placeholder'}, 'No area data yet.'));
    return;
  }
  const top = Math.max(1, ...areas.map((a) => a.players));
  root.replaceChildren(...areas.map((a) => {
    const fill = el('span');
    fill.style.width = Math.max(2, Math.round((a.players / top) * 100)) + '%';
    return el('div', {class: 'area' + (a.faction ? ' ' + a.faction : '')},
      el('div', {class: 'area-name', title: a.name}, a.name, a.levels ? el('small', {}, a.levels) : null),
      el('div', {class: 'area-count'}, fmt(a.players)),
      el('div', {class: 'area-bar'}, fill));
  }));
}

// ---- news -------------------------------------------------------------------------

export function normalizeNews(data) {
  const out = [];
  for (const item of listOf(data, 'news')) {
    const o = obj(item);
    if (!o) continue;
    const title = clip(o.title, 140);
    if (!title) continue;
    out.push({title, summary: clip(o.summary, 600), tag: clip(o.tag, 24), date: toDate(o.date), url: webUrl(o.url)});
    if (out.length === MAX_NEWS) break;
  }
  return out;
}

function newsMeta(item) {
  return el('div', {class: 'news-meta'}, item.tag ? el('span', {class: 'news-tag'}, item.tag) : null,
    item.date ? el('span', {}, item.date.toLocaleDateString('en-GB', {day: 'numeric', month: 'long', year: 'numeric'})) : null);
}

function openUrl(url) {
  if (url) send('openUrl', {url});
}

function renderNews(items) {
  const root = $('#news');
  if (items.length === 0) {
    root.replaceChildren(el('div', {class: 'placeholder'}, icon('news'), 'No news right now.'));
    return;
  }
  const [first, ...rest] = items;
  const feature = el('article', {class: 'news-feature'}, newsMeta(first), el('h3', {class: 'news-title'}, first.title),
    first.summary ? el('p', {class: 'news-body'}, first.summary) : null,
    first.url ? el('button', {class: 'read-more', type: 'button', onclick: () => openUrl(first.url)}, 'Read more', icon('external')) : null);
  const list = rest.map((item) => {
    const date = item.date
      ? el('div', {class: 'news-date'}, el('b', {}, String(item.date.getDate())), item.date.toLocaleDateString('en-GB', {month: 'short'}))
      : el('div', {class: 'news-date'});
    const body = el('div', {}, el('div', {class: 'news-title'}, item.title), item.summary ? el('div', {class: 'news-body'}, item.summary) : null);
    const go = item.url
      ? el('button', {class: 'icon-btn', type: 'button', title: 'Open in browser', 'aria-label': 'Open "' + item.title + '" in browser', onclick: () => openUrl(item.url)}, icon('external'))
      : el('span');
    return el('article', {class: 'news-item'}, date, body, go);
  });
  root.replaceChildren(feature, ...list);
}

// Placeholders while the first feed is on its way; when it never comes (no network),
// they give way to a plain note instead of shimmering forever.
const FEED_WAIT_MS = 20000;

function loading(root, heights, note) {
  root.replaceChildren(...heights.map((h) => {
    const bar = el('div', {class: 'skeleton'});
    bar.style.height = h + 'px';
    return bar;
  }));
  setTimeout(() => {
    if (root.querySelector('.skeleton')) root.replaceChildren(el('div', {class: 'placeholder'}, note));
  }, FEED_WAIT_MS);
}

export function initFeed() {
  loading($('#news'), [96, 40, 40, 40], 'News could not be loaded. It will appear once the website is reachable.');
  loading($('#stats'), [22, 52, 14], 'Realm status is not available right now.');
  loading($('#areas'), [24, 24, 24, 24], 'No area data yet.');
  let lastRealm = null;
  onState((state) => {
    if (stats && state.realmIndex !== lastRealm) renderStats();
    lastRealm = state.realmIndex;
  });
}

// Data that is neither an object nor a list is unusable: keep what is shown.
const usable = (data) => data !== null && typeof data === 'object';

export function applyServerStats(message) {
  if (!usable(message.data)) return;
  stats = normalizeStats(message.data);
  renderStats();
}

export function applyAreas(message) {
  if (usable(message.data)) renderAreas(normalizeAreas(message.data));
}

export function applyNews(message) {
  if (usable(message.data)) renderNews(normalizeNews(message.data));
}
