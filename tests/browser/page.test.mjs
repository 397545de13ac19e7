// The sample page as a person opens it: everything it references arrives with a type the
// browser accepts (a module script with a wrong MIME type is refused, a style sheet ignored,
// an SVG not drawn), and nothing fails along the way.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  ORIGIN,
  OUTPUT_DIR,
  openPage,
  recordNetwork,
  waitUntil,
  watchProblems,
} from './browser.mjs';

test('the sample page loads whole: module ran, style applied, logo drawn, no errors', async (t) => {
  const page = await openPage(t);
  const problems = watchProblems(page);
  const network = await recordNetwork(page);

  await page.goto(`${ORIGIN}/`, { waitUntil: 'load' });
  await page.waitForLoadState('networkidle');

  const seen = await page.evaluate(() => {
    const logo = document.querySelector('#logo');
    return {
      ready: document.body.dataset.ready,
      title: document.title,
      headingColor: getComputedStyle(document.querySelector('h1')).color,
      buttonBackground: getComputedStyle(document.querySelector('#send')).backgroundColor,
      logoComplete: logo.complete,
      logoWidth: logo.naturalWidth,
      logoHeight: logo.naturalHeight,
      answer: document.querySelector('#answer').textContent,
    };
  });
  assert.deepEqual(seen, {
    ready: 'true',
    title: 'Validity check',
    headingColor: 'rgb(36, 88, 211)',
    buttonBackground: 'rgb(36, 88, 211)',
    logoComplete: true,
    logoWidth: 64,
    logoHeight: 64,
    answer: 'No answer yet.',
  });
  assert.deepEqual(problems, []);

  // Every file the page needed came from the server, with the media type (parameters aside)
  // the browser relies on. The first answer for each path counts: the logo is also the page's
  // icon, which the browser may fetch once more and revalidate, answered 304.
  const essence = (type) => type?.split(';')[0].trim().toLowerCase();
  await waitUntil(() => network.filter((e) => e.wireStatus !== null).length >= 4, 'four answers');
  const types = {};
  for (const e of network.filter((e) => e.wireStatus !== null)) {
    const path = new URL(e.url).pathname;
    if (path in types) {
      assert.ok([200, 304].includes(e.wireStatus), `${path} asked again: ${e.wireStatus}`);
      continue;
    }
    types[path] = [e.wireStatus, essence(e.wireResponseHeaders['content-type'])];
  }
  assert.deepEqual(types, {
    '/': [200, 'text/html'],
    '/style.css': [200, 'text/css'],
    '/app.js': [200, 'text/javascript'],
    '/logo.svg': [200, 'image/svg+xml'],
  });

  await mkdir(OUTPUT_DIR, { recursive: true });
  await page.screenshot({ path: join(OUTPUT_DIR, 'sample-page.png'), fullPage: true });
});
