// Dialogs open on "showModal", answer with the dispatcher's modal actions and close.

import assert from 'node:assert/strict';
import {test} from 'node:test';
import {fullState, saveShot, useBrowser} from './harness.mjs';

const session = useBrowser();

const answers = [
  // [modal, how to answer (selector or key), exact text posted]
  ['installMode', '#choice-new', '{"action":"installModeChoice","choice":"new"}'],
  ['installMode', '#choice-existing', '{"action":"installModeChoice","choice":"existing"}'],
  ['installMode', '.modal-x', '{"action":"installModeClose"}'],
  ['installMode', 'key:Escape', '{"action":"installModeClose"}'],
  ['versionPicker', '#choice-114', '{"action":"versionPickerChoice","version":114}'],
  ['versionPicker', '#choice-112', '{"action":"versionPickerChoice","version":112}'],
  ['versionPicker', '.modal-foot button', '{"action":"versionPickerBack"}'],
  ['versionPicker', 'key:Escape', '{"action":"versionPickerBack"}'],
  ['ptr', '#ptr-request', '{"action":"ptrRequestAccess"}'],
  ['ptr', '#ptr-dismiss', '{"action":"ptrDismiss"}'],
  ['ptr', 'key:Escape', '{"action":"ptrDismiss"}'],
];

test('each install dialog answers with its action and closes', async () => {
  const shot = new Set();
  const p = await session.open();
  try {
    await p.host(fullState());
    for (const [modal, how, expected] of answers) {
      await p.clear();
      await p.host({type: 'showModal', modal});
      const dialog = p.page.locator(`.modal[data-modal="${modal}"]`);
      assert.equal(await dialog.isVisible(), true, modal);
      if (!shot.has(modal)) {
        await saveShot(p.page, 'modal-' + modal);
        shot.add(modal);
      }
      if (how.startsWith('key:')) await p.page.keyboard.press(how.slice(4));
      else await p.page.click(how);
      assert.deepEqual(await p.page.evaluate(() => window.__posted.slice()), [expected], `${modal} ${how}`);
      assert.equal(await p.page.locator('#modal-root').isHidden(), true);
    }
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a dialog takes the keyboard focus and keeps it', async () => {
  const p = await session.open();
  try {
    await p.host({type: 'showModal', modal: 'installMode'});
    for (let i = 0; i < 6; i++) {
      await p.page.keyboard.press('Tab');
      assert.equal(await p.page.evaluate(() => !!document.activeElement.closest('.modal')), true);
    }
    await p.page.focus('#choice-existing');
    await p.page.keyboard.press('Enter');
    const [ready, ...chosen] = await p.posted();
    assert.equal(ready.action, 'ready');
    assert.deepEqual(chosen, [{action: 'installModeChoice', choice: 'existing'}]);
  } finally {
    await p.close();
  }
});

test('unknown dialogs are ignored and hideModal closes the open one', async () => {
  const p = await session.open();
  try {
    await p.host({type: 'showModal', modal: 'nonsense'});
    await p.host({type: 'showModal'});
    await p.host({type: 'showModal', modal: {x: 1}});
    assert.equal(await p.page.locator('#modal-root').isHidden(), true);
    await p.host({type: 'showModal', modal: 'ptr'});
    await p.host({type: 'showModal', modal: 'versionPicker'});  // replaces, one dialog at a time
    assert.equal(await p.page.locator('.modal').count(), 1);
    await p.host({type: 'hideModal'});
    assert.equal(await p.page.locator('#modal-root').isHidden(), true);
    assert.deepEqual((await p.posted()).map((m) => m.action), ['ready']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
