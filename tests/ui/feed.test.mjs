// The website feed: valid bodies fill the panels, hostile or broken ones never break
// the page or inject markup.

import assert from 'node:assert/strict';
import {test} from 'node:test';
import {areas, news, serverStats} from './fixtures.mjs';
import {fullState, useBrowser} from './harness.mjs';

const session = useBrowser();

const withPage = (fn) => session.withPage(fn, {state: {}});

const panels = (page) => page.evaluate(() => ({
  server: document.querySelector('#server-name').textContent,
  realm: document.querySelector('#stats .realm-name')?.textContent ?? null,
  realmState: document.querySelector('#stats .realm-state')?.textContent ?? null,
  stats: [...document.querySelectorAll('#stats .stat')].map((s) => s.textContent),
  factions: document.querySelector('#stats .faction-legend')?.textContent ?? null,
  areas: [...document.querySelectorAll('#areas .area')].map((a) => [a.querySelector('.area-name').firstChild.textContent, a.querySelector('.area-count').textContent]),
  news: [...document.querySelectorAll('#news .news-title')].map((n) => n.textContent),
}));

test('feed messages fill the realm, areas and news panels', () => withPage(async ({page, host}) => {
  await host({type: 'serverStats', data: serverStats});
  await host({type: 'areasData', data: areas});
  await host({type: 'newsData', data: news});
  const view = await panels(page);
  assert.equal(view.server, 'QUORVEL');
  assert.equal(view.realm, 'Quorvel');
  assert.equal(view.realmState, 'Online');
  assert.deepEqual(view.stats, ['Online1,284 / 3,000', 'Uptime3d 4h']);
  assert.equal(view.factions, 'Alliance 48%Horde 52%');
  assert.deepEqual(view.areas.slice(0, 3), [['Orgrimmar', '214'], ['Stormwind City', '188'], ['Stranglethorn Vale', '96']]);
  assert.deepEqual(view.news, news.news.map((n) => n.title));

  // The test realm's numbers follow the realm switch.
  await host(fullState({realmIndex: 1}));
  assert.equal((await panels(page)).realm, 'Quorvel PTR');

  // Bare lists are accepted as well as the wrapped form.
  await host({type: 'areasData', data: [{name: 'Booty Bay', players: 3}]});
  assert.deepEqual((await panels(page)).areas, [['Booty Bay', '3']]);
}));

test('news dates show the feed\'s calendar day in every time zone', async () => {
  for (const timezoneId of ['America/Los_Angeles', 'Pacific/Auckland']) {
    const p = await session.open({timezoneId});
    try {
      await p.host({type: 'newsData', data: news});
      const dates = await p.page.$$eval('#news .news-meta span:last-child, #news .news-date', (n) => n.map((x) => x.textContent));
      assert.deepEqual(dates, ['11 December 2026', '8Dec', '2Dec', '27Nov'], timezoneId);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
});

test('malformed feed data leaves the page working', () => withPage(async ({page, host}) => {
  await host({type: 'serverStats', data: serverStats});
  await host({type: 'newsData', data: news});
  const good = await panels(page);

  const junk = [null, 0, 42, 'text', true, [], {}, [null, 1, 'x', []], {realms: 'many'}, {news: {}}, {areas: [[]]},
    {server_name: {nested: {deep: [1, 2, 3]}}, realms: [null, 5, {name: {}, online: 'lots', capacity: -1, uptime: NaN}]}];
  for (const data of junk) {
    for (const type of ['serverStats', 'areasData', 'newsData']) await host({type, data});
  }
  assert.equal((await panels(page)).server, 'QUORVEL');

  // Odd but usable bodies render what they can.
  await host({type: 'serverStats', data: {realms: [{status: 'exploded', name: 'Odd', online: '12abc', alliance: 'x', horde: 3}]}});
  await host({type: 'areasData', data: {areas: [{name: 'Nowhere', players: '12abc', faction: '<b>'}, {players: 4}]}});
  await host({type: 'newsData', data: {news: [{title: 7}, {title: {}}, {title: 'x'.repeat(100000), date: 'yesterday-ish', summary: ['a'], url: 5}]}});
  // Unusable bodies keep what is shown.
  for (const type of ['serverStats', 'areasData', 'newsData']) {
    await host({type});
    await host({type, data: 'not json at all'});
  }
  const after = await panels(page);
  // Words that name Object's built-ins are plain words here.
  await host({type: 'serverStats', data: {realms: [{name: 'Proto', status: 'constructor'}]}});
  assert.equal((await panels(page)).realmState, 'constructor');
  assert.deepEqual(after.stats, []);
  assert.equal(after.realm, 'Odd');
  assert.equal(after.realmState, 'exploded');
  assert.equal(after.factions, 'Alliance 0%Horde 100%');
  assert.deepEqual(after.areas, [['Nowhere', '0']]);
  assert.deepEqual(after.news, ['7', 'x'.repeat(140)]);
  assert.notDeepEqual(after, good);

  // The page still answers to the launcher.
  await host(fullState({status: 'Still alive'}));
  assert.equal(await page.textContent('#status'), 'Still alive');
}));

test('feed text is never markup', () => withPage(async ({page, host}) => {
  await page.evaluate(() => {
    window.__pwned = false;
  });
  const evil = '<img src=x onerror="window.__pwned=true"><script>window.__pwned=true</script>';
  await host({type: 'serverStats', data: {server_name: evil, realms: [{name: evil, status: evil, online: 1}]}});
  await host({type: 'areasData', data: {areas: [{name: evil, players: 1, levels: evil}]}});
  await host({type: 'newsData', data: {news: [{title: evil, summary: evil, tag: evil, url: 'https://x.example/"><img src=x>'}]}});
  const found = await page.evaluate(() => ({
    injected: document.querySelectorAll('#stats img, #areas img, #news img, #stats script, #news script, .brand img:not(.brand-logo)').length,
    title: document.querySelector('#news .news-title').textContent,
    pwned: window.__pwned,
  }));
  assert.deepEqual(found, {injected: 0, title: evil.slice(0, 140), pwned: false});
}));
