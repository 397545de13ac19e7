// Revalidation as the browser's HTTP cache does it: the conditional request carries the
// Last-Modified it was given, an unchanged file costs a 304, a changed one comes back whole.
// What the server answered is read from the DevTools events for the wire, since the page
// itself sees a 304 as the cached 200.
import assert from 'node:assert/strict';
import { rm, utimes, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { DIST_DIR, ORIGIN, openPage, recordNetwork, untilEncoded, waitUntil } from './browser.mjs';
import { PAGE_MTIME } from './fixtures.mjs';

const onWire = (entries) => entries.filter((e) => e.wireStatus !== null);

test('reloading the page revalidates it with If-Modified-Since and gets 304', async (t) => {
  await untilEncoded('/');
  const page = await openPage(t);
  const network = await recordNetwork(page);
  await page.goto(`${ORIGIN}/`);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === 'true');

  const documents = () => onWire(network.filter((e) => e.type === 'Document'));
  await waitUntil(() => documents().length === 2, 'both document answers');
  const [first, reload] = documents();
  assert.equal(first.wireStatus, 200);
  assert.equal(first.wireResponseHeaders['last-modified'], PAGE_MTIME.toUTCString());
  assert.equal(reload.wireRequestHeaders['if-modified-since'], PAGE_MTIME.toUTCString());
  assert.equal(reload.wireStatus, 304);
  // The browser shows the cached copy, whose body the 304 did not repeat.
  assert.equal(await page.textContent('h1'), 'Validity check');
});

test('a file that changed on disk is sent whole again, an unchanged one is not', async (t) => {
  assert.ok(DIST_DIR, 'FRONTEND_DIST names the served directory (run.sh sets it)');
  const name = `revalidated-${process.pid}.txt`;
  const path = join(DIST_DIR, name);
  t.after(() => rm(path, { force: true }));
  const writeVersion = async (text, mtime) => {
    await writeFile(path, text);
    await utimes(path, mtime, mtime);
  };
  const older = new Date(Date.UTC(2024, 4, 1, 12, 0, 0));
  const newer = new Date(Date.UTC(2024, 4, 1, 12, 0, 1));
  await writeVersion('first version\n', older);

  const page = await openPage(t);
  const network = await recordNetwork(page);
  await page.goto(`${ORIGIN}/`);
  // `no-cache` makes the browser revalidate a stored answer before every use.
  const fetchText = () =>
    page.evaluate(async (url) => {
      const response = await fetch(url, { cache: 'no-cache' });
      return `${response.status} ${await response.text()}`;
    }, `/${name}`);
  const answers = () => onWire(network.filter((e) => e.url === `${ORIGIN}/${name}`));

  assert.equal(await fetchText(), '200 first version\n');
  assert.equal(await fetchText(), '200 first version\n');
  // Changed one second later: the smallest step that Last-Modified can show.
  await writeVersion('second version\n', newer);
  assert.equal(await fetchText(), '200 second version\n');
  assert.equal(await fetchText(), '200 second version\n');

  await waitUntil(() => answers().length === 4, 'four answers');
  // A 304 need not repeat Last-Modified, but must not contradict the stored one.
  const seen = answers().map((e) => [
    e.wireRequestHeaders['if-modified-since'] ?? null,
    e.wireStatus,
    e.wireResponseHeaders['last-modified'] ?? 'none',
  ]);
  const [o, n] = [older.toUTCString(), newer.toUTCString()];
  const same = (sent, stored) => (sent === 'none' ? 'none' : stored);
  assert.deepEqual(seen, [
    [null, 200, o],
    [o, 304, same(seen[1][2], o)],
    [o, 200, n],
    [n, 304, same(seen[3][2], n)],
  ]);
});
