// Compressed answers and entity tags as Chromium uses them: the sample page arrives encoded
// and works, a reload revalidates with the tag and gets 304s, and a page changed on disk is
// seen on the very next navigation because HTML answers say no-cache.
import assert from 'node:assert/strict';
import { mkdir, rm, utimes, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  CODINGS,
  DIST_DIR,
  ORIGIN,
  openPage,
  recordNetwork,
  untilEncoded,
  waitUntil,
  watchProblems,
} from './browser.mjs';

const onWire = (entries) => entries.filter((e) => e.wireStatus !== null);
const pathOf = (entry) => new URL(entry.url).pathname;

// The coding the server picks for an Accept-Encoding without weights: the first of br, zstd,
// gzip that it names.
function preferred(acceptEncoding) {
  const named = (acceptEncoding ?? '').split(',').map((token) => token.split(';')[0].trim());
  return CODINGS.find((coding) => named.includes(coding));
}

test('the sample page arrives compressed, works, and a reload costs 304s on the tags', async (t) => {
  for (const path of ['/', '/app.js', '/style.css']) await untilEncoded(path);
  const page = await openPage(t);
  const problems = watchProblems(page);
  const network = await recordNetwork(page);
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.querySelector('h1')).color),
    'rgb(36, 88, 211)',
  );

  const first = () => onWire(network).filter((e) => ['/', '/app.js', '/style.css'].includes(pathOf(e)));
  await waitUntil(() => first().length === 3, 'the page, its script and style sheet');
  for (const entry of first()) {
    const coding = preferred(entry.wireRequestHeaders['accept-encoding']);
    assert.ok(coding, `Chromium offers a coding for ${pathOf(entry)}`);
    assert.equal(entry.wireStatus, 200, pathOf(entry));
    assert.equal(entry.wireResponseHeaders['content-encoding'], coding, pathOf(entry));
    assert.equal(entry.wireResponseHeaders.vary, 'Accept-Encoding', pathOf(entry));
    // A content hash, then the coding (with its level and library release for a form the
    // server made).
    assert.match(entry.wireResponseHeaders.etag,
      new RegExp(`^"[A-Za-z0-9_-]{22}-${coding}(\\d+-[0-9.]+)?"$`));
  }
  const [pageAnswer] = first().filter((e) => pathOf(e) === '/');
  assert.equal(pageAnswer.wireResponseHeaders['cache-control'], 'no-cache');

  const before = network.length;
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  const reloaded = () => onWire(network.slice(before)).filter((e) => pathOf(e) === '/');
  await waitUntil(() => reloaded().length === 1, 'the reloaded page');
  const [again] = reloaded();
  assert.equal(again.wireRequestHeaders['if-none-match'], pageAnswer.wireResponseHeaders.etag);
  assert.equal(again.wireStatus, 304);
  assert.equal(again.wireResponseHeaders.etag, pageAnswer.wireResponseHeaders.etag);
  assert.equal(again.wireResponseHeaders.vary, 'Accept-Encoding');
  assert.equal(await page.textContent('h1'), 'Validity check');
  assert.deepEqual(problems, []);
});

test('a page changed on disk is shown on the next navigation', async (t) => {
  assert.ok(DIST_DIR, 'FRONTEND_DIST names the served directory (run.sh sets it)');
  // A directory of its own: the other test files run at the same time and load index.html.
  const name = `deploy-${process.pid}`;
  t.after(() => rm(join(DIST_DIR, name), { recursive: true, force: true }));
  await mkdir(join(DIST_DIR, name));
  const build = (n) =>
    `<!doctype html><title>build ${n}</title><h1>build ${n}</h1>\n` +
    `<p>${'A page long enough to be worth encoding. '.repeat(12)}</p>\n`;
  // Built long ago: without no-cache, the browser would count the stored page fresh for
  // weeks by the heuristic (a tenth of its age) and show it without asking.
  const builtAt = new Date(Date.UTC(2024, 0, 2, 3, 4, 5));
  await writeFile(join(DIST_DIR, name, 'index.html'), build(1));
  await utimes(join(DIST_DIR, name, 'index.html'), builtAt, builtAt);
  await untilEncoded(`/${name}/`);

  const page = await openPage(t);
  const network = await recordNetwork(page);
  const url = `${ORIGIN}/${name}/`;
  await page.goto(url);
  assert.equal(await page.textContent('h1'), 'build 1');
  // The next build is written in place while the browser holds the old page.
  await writeFile(join(DIST_DIR, name, 'index.html'), build(2));
  // A navigation, not a reload: without no-cache the browser could show its stored page.
  await page.goto(`${ORIGIN}/`);
  await page.goto(url);
  assert.equal(await page.textContent('h1'), 'build 2');
  await page.goto(`${ORIGIN}/`);
  await page.goto(url);
  assert.equal(await page.textContent('h1'), 'build 2');

  const visits = () => onWire(network).filter((e) => e.url === url);
  await waitUntil(() => visits().length === 3, 'three answers for the page');
  const [one, two, three] = visits();
  assert.equal(one.wireStatus, 200);
  assert.equal(
    one.wireResponseHeaders['content-encoding'],
    preferred(one.wireRequestHeaders['accept-encoding']),
  );
  assert.equal(two.wireRequestHeaders['if-none-match'], one.wireResponseHeaders.etag);
  assert.equal(two.wireStatus, 200);
  assert.notEqual(two.wireResponseHeaders.etag, one.wireResponseHeaders.etag);
  assert.equal(three.wireRequestHeaders['if-none-match'], two.wireResponseHeaders.etag);
  assert.equal(three.wireStatus, 304);
});
