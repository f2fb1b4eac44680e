// HermesProxy output: ANSI colours become styled runs, markup stays text, and the
// console keeps only the newest lines.

import assert from 'node:assert/strict';
import {test} from 'node:test';
import {parseAnsi} from '../../ui/js/ansi.js';
import {fullState, useBrowser} from './harness.mjs';

const E = '\u001b';

test('parseAnsi splits a line into styled runs', () => {
  const plain = {fg: null, bg: null, bold: false, dim: false, italic: false, underline: false};
  const cases = [
    ['no codes', [{text: 'no codes', ...plain}]],
    [`${E}[31mred${E}[0m back`, [{text: 'red', ...plain, fg: 1}, {text: ' back', ...plain}]],
    [`${E}[1;93mbright${E}[39m keep bold`, [{text: 'bright', ...plain, fg: 11, bold: true}, {text: ' keep bold', ...plain, bold: true}]],
    [`${E}[44;97mblue bg`, [{text: 'blue bg', ...plain, fg: 15, bg: 4}]],
    [`${E}[38;5;196mx${E}[38;5;244my`, [{text: 'x', ...plain, fg: 'rgb(255, 0, 0)'}, {text: 'y', ...plain, fg: 'rgb(128, 128, 128)'}]],
    [`${E}[38;2;10;20;30mtrue`, [{text: 'true', ...plain, fg: 'rgb(10, 20, 30)'}]],
    [`${E}[38;5;999mbad index`, [{text: 'bad index', ...plain}]],
    [`${E}[38;2;1;2mshort`, [{text: 'short', ...plain}]],
    [`${E}[mreset only`, [{text: 'reset only', ...plain}]],
    [`${E}[2K${E}[1Gcursor codes dropped`, [{text: 'cursor codes dropped', ...plain}]],
    [`${E}]0;title\u0007after osc`, [{text: 'after osc', ...plain}]],
    [`bell\u0007 and nul\u0000 gone`, [{text: 'bell and nul gone', ...plain}]],
    [`cut at end ${E}[3`, [{text: 'cut at end ', ...plain}]],
    [`${E}[31m`, []],
    [undefined, []],
  ];
  for (const [input, expected] of cases) assert.deepEqual(parseAnsi(input), expected, JSON.stringify(input));
});

const session = useBrowser();

test('proxy lines render coloured and never as markup', async () => {
  const p = await session.open();
  try {
    await p.host(fullState({showConsole: true}));
    await p.page.evaluate(() => {
      window.__pwned = false;
    });
    const lines = [
      `${E}[32m[INFO]${E}[0m World server up`,
      `${E}[1;31m<img src=x onerror="window.__pwned=true">${E}[0m`,
      '<script>window.__pwned=true</script><b>not bold</b>',
      `${E}[38;2;0;0;0m" style="color:red`,
    ];
    for (const text of lines) await p.host({type: 'hermesLine', text});
    await p.page.waitForFunction(() => document.querySelectorAll('#console-view .con-line').length === 4);
    const view = await p.page.evaluate(() => {
      const rows = [...document.querySelectorAll('#console-view .con-line')];
      return {
        text: rows.map((r) => r.textContent),
        elements: [...document.querySelectorAll('#console-view *')].map((n) => n.tagName).filter((t) => t !== 'DIV' && t !== 'SPAN'),
        firstRun: [rows[0].firstElementChild.className, getComputedStyle(rows[0].firstElementChild).color],
        secondRun: rows[1].firstElementChild.className,
        lastStyle: rows[3].firstElementChild.getAttribute('style'),
        pwned: window.__pwned,
      };
    });
    assert.deepEqual(view.text, [
      '[INFO] World server up',
      '<img src=x onerror="window.__pwned=true">',
      '<script>window.__pwned=true</script><b>not bold</b>',
      '" style="color:red',
    ]);
    assert.deepEqual(view.elements, []);
    assert.deepEqual(view.firstRun, ['fg2', 'rgb(143, 203, 106)']);
    assert.equal(view.secondRun, 'fg1 b');
    assert.equal(view.lastStyle, 'color: rgb(0, 0, 0);');
    assert.equal(view.pwned, false);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the console keeps the newest 3000 lines', async () => {
  const p = await session.open();
  try {
    await p.host(fullState({showConsole: true}));
    await p.page.evaluate(() => {
      for (let i = 1; i <= 3500; i++) window.__hostSend({type: 'hermesLine', text: 'line ' + i});
    });
    await p.page.waitForFunction(() => document.querySelector('#console-view').lastElementChild?.textContent === 'line 3500');
    const view = await p.page.evaluate(() => {
      const v = document.querySelector('#console-view');
      return [v.childElementCount, v.firstElementChild.textContent, document.querySelector('#console-count').textContent];
    });
    assert.deepEqual(view, [3000, 'line 501', '3,500']);
  } finally {
    await p.close();
  }
});
