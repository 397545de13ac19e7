// Real build tools' output layouts, as tests/data/build-outputs/ records their paths: each is
// written below its own folder of the served tree with small valid files of those exact
// names, and a page that loads every file the tool named by its content. A shared link of
// each route loads its page, and on a reload the browser takes every content-named file from
// its cache without asking the server, while the page itself is revalidated.
import assert from 'node:assert/strict';
import { mkdir, readFile, rm, utimes, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import {
  DIST_DIR,
  ORIGIN,
  openPage,
  recordNetwork,
  untilCacheControl,
  waitUntil,
  watchProblems,
} from './browser.mjs';

const DATA_DIR = new URL('../data/build-outputs/', import.meta.url);

const MTIME = new Date(Date.UTC(2024, 0, 2, 3, 4, 5));
const YEAR = 'public, max-age=31536000, immutable';

// The two that need a setting are recorded with it (docs/frontends.md).
const LAYOUTS = ['vite-8-react', 'next-16-export-trailing-slash', 'sveltekit-2-trailing-slash'];

async function readLayout(name) {
  const layout = { content: [], other: [], pages: [] };
  for (const line of (await readFile(new URL(`${name}.txt`, DATA_DIR), 'utf8')).split('\n')) {
    const [kind, value] = line.split(' ');
    if (kind === 'content') layout.content.push(value);
    if (kind === 'other') layout.other.push(value);
    if (kind === 'page') layout.pages.push(value);
  }
  return layout;
}

// The HTML file a link loads, as the server maps it (a folder's index.html, a folder asked
// for without its slash redirected to it); null where it would be a 404 or a listing.
function pageFile(files, link) {
  const path = link.slice(1).split('#')[0];
  if (path === '' || path.endsWith('/')) return files.has(`${path}index.html`) ? `${path}index.html` : null;
  if (files.has(path)) return path.endsWith('.html') ? path : null;
  return files.has(`${path}/index.html`) ? `${path}/index.html` : null;
}

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

// Where `path` is loaded from a page below `base` ("/vite-8-react/"), and the tag that loads it.
function reference(base, path) {
  const url = `${base}${path}`;
  if (path.endsWith('.js')) return `<script src="${url}"></script>`;
  if (path.endsWith('.css')) return `<link rel="stylesheet" href="${url}">`;
  if (/\.(png|svg|webp|ico)$/.test(path)) return `<img src="${url}" alt="">`;
  return `<script>fetch(${JSON.stringify(url)});</script>`;
}

function body(path, html) {
  if (path.endsWith('.html')) return html(path);
  if (path.endsWith('.js')) return `window.loaded = (window.loaded || 0) + 1; // ${path}\n`;
  if (path.endsWith('.css')) return `/* ${path} */ body { margin: 0; }\n`;
  if (path.endsWith('.svg')) return '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>';
  if (/\.(png|webp|ico)$/.test(path)) return PNG;
  if (path.endsWith('.json')) return '{}';
  return `${path}\n`;
}

// Writes the layout below DIST_DIR/<name>/: every recorded path, each page loading all
// content-named files with the tags a build's page would use.
async function writeLayout(name, layout) {
  const base = `/${name}/`;
  const references = layout.content.map((path) => reference(base, path)).join('\n');
  const html = (path) =>
    `<!doctype html><html><head><meta charset="utf-8"><title>${path}</title>\n` +
    // No icon, so the browser asks for no /favicon.ico outside the layout.
    `<link rel="icon" href="data:,">\n${references}\n` +
    `</head><body><h1>${path}</h1></body></html>\n`;
  for (const path of [...layout.content, ...layout.other]) {
    const file = join(DIST_DIR, name, path);
    await mkdir(dirname(file), { recursive: true });
    await writeFile(file, body(path, html));
    await utimes(file, MTIME, MTIME);
  }
  return base;
}

for (const name of LAYOUTS) {
  test(`${name}: every route loads from a shared link, and a reload asks for no content-named file`, async (t) => {
    assert.ok(DIST_DIR, 'FRONTEND_DIST names the served directory (run.sh sets it)');
    const layout = await readLayout(name);
    t.after(() => rm(join(DIST_DIR, name), { recursive: true, force: true }));
    const base = await writeLayout(name, layout);
    const files = new Set([...layout.content, ...layout.other]);
    const contentUrls = new Set(layout.content.map((path) => `${ORIGIN}${base}${path}`));
    assert.ok(layout.pages.length >= 2, `${name} records a second route`);
    // Files just written are answered as provisional until they have rested.
    for (const path of layout.content) await untilCacheControl(`${base}${path}`, YEAR);

    const page = await openPage(t);
    const problems = watchProblems(page);
    const network = await recordNetwork(page);
    for (const link of layout.pages) {
      const expected = pageFile(files, link);
      assert.ok(expected, `${link} names a page of the layout`);
      // From a blank page, so a hash route is a load of its own, as from a shared link.
      await page.goto('about:blank');
      const start = network.length;
      await page.goto(`${ORIGIN}${base}${link.slice(1)}`);
      assert.equal(await page.textContent('h1'), expected, link);
      await page.waitForLoadState('load');
      await waitUntil(
        () =>
          [...contentUrls].every((url) => network.slice(start).some((e) => e.url === url && e.finished)),
        `every content-named file of ${link}`,
      );

      const before = network.length;
      await page.reload();
      await page.waitForLoadState('load');
      const afterReload = () => network.slice(before);
      await waitUntil(
        () => [...contentUrls].every((url) => afterReload().some((e) => e.url === url && e.finished)),
        `every content-named file after reloading ${link}`,
      );
      const document = afterReload().find((e) => e.type === 'Document');
      assert.ok(document?.wireStatus, `the reload of ${link} revalidates the page`);
      const asked = afterReload()
        .filter(
          (e) =>
            contentUrls.has(e.url) &&
            (e.wireRequestHeaders !== null || !(e.fromCache || e.servedFromCache)),
        )
        .map((e) => e.url);
      assert.deepEqual(asked, [], `content-named files asked for again on reloading ${link}`);
    }
    // Each content-named file went over the wire once, with the year.
    for (const url of contentUrls) {
      const sent = network.filter((e) => e.url === url && e.wireStatus !== null);
      assert.equal(sent.length, 1, url);
      assert.equal(sent[0].wireResponseHeaders['cache-control'], YEAR, url);
    }
    assert.deepEqual(problems, []);
  });
}
