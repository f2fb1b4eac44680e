// Feed bodies in the format documented in ui/FEED.md.

const now = Math.floor(Date.now() / 1000);

export const serverStats = {
  server_name: 'QUORVEL',
  updated_at: now - 120,
  launcher_cache_clear: 1733900000,
  realms: [
    {key: 'live', name: 'Quorvel', status: 'online', online: 1284, capacity: 3000, alliance: 612, horde: 672, queue: 0, uptime: 273600},
    {key: 'test', name: 'Quorvel PTR', status: 'maintenance', online: 12, capacity: 200, uptime: 3600},
  ],
  addons_updates: {classic: [], vanilla: []},
};

export const areas = {
  areas: [
    {name: 'Orgrimmar', players: 214, faction: 'horde'},
    {name: 'Stormwind City', players: 188, faction: 'alliance'},
    {name: 'Stranglethorn Vale', players: 96, faction: 'contested', levels: '30-45'},
    {name: 'Ironforge', players: 81, faction: 'alliance'},
    {name: 'The Barrens', players: 77, faction: 'horde', levels: '10-25'},
    {name: 'Tanaris', players: 44, faction: 'contested', levels: '40-50'},
    {name: 'Blackrock Mountain', players: 39, faction: 'contested', levels: '50-60'},
  ],
};

export const news = {
  news: [
    {title: 'Season of Reckoning starts this Friday', date: '2026-12-11', tag: 'Event',
      summary: 'Fresh characters, a new leaderboard and weekly world bosses. The realm opens at 18:00 server time; the launcher will download the updated addon automatically.',
      url: 'https://quorvel.example/news/season-of-reckoning'},
    {title: 'Patch 1.4.3: class balance and fixes', date: '2026-12-08', tag: 'Patch', summary: 'Warrior threat, hunter pet pathing and forty other fixes.', url: 'https://quorvel.example/news/patch-1-4-3'},
    {title: 'Scheduled maintenance on Tuesday', date: '2026-12-02', tag: 'Realm', summary: 'Hardware upgrade, roughly two hours of downtime.'},
    {title: 'Community spotlight: the Gnomeregan speedrun', date: '2026-11-27', summary: 'Five players, eleven minutes.', url: 'https://quorvel.example/news/spotlight'},
  ],
};
