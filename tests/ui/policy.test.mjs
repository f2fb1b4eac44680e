// The page's own content security policy, as the shipped index.html declares it: no frames, no
// inline or outside scripts. Each refused element would otherwise send an action.

import assert from 'node:assert/strict';
import {test} from 'node:test';
import {useBrowser} from './harness.mjs';

const session = useBrowser();

test('the page refuses frames, inline scripts and outside scripts', async () => {
  const p = await session.open();
  try {
    const violations = await p.page.evaluate(async () => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
      const frame = document.createElement('iframe');
      frame.src = 'https://frame.invalid/';
      document.body.append(frame);
      const inline = document.createElement('script');
      inline.textContent = "window.chrome.webview.postMessage('{\"action\":\"inline\"}')";
      document.body.append(inline);
      const outside = document.createElement('script');
      outside.src = 'https://scripts.invalid/x.js';
      document.body.append(outside);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return seen.sort();
    });
    assert.deepEqual(violations, ['frame-src', 'script-src-elem', 'script-src-elem']);
    assert.ok(!(await p.posted()).some((m) => m.action === 'inline'));
  } finally {
    await p.close();
  }
});
