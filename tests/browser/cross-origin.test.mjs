// The page served from one origin calls the endpoint on another, as a front-end on its own
// host does: the browser sends a CORS pre-flight for the JSON POST, and reads the answer
// (and the refusal of a GET) only because the server's CORS header fields allow it.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  ORIGIN,
  OTHER_ORIGIN,
  OUTPUT_DIR,
  openPage,
  recordNetwork,
  waitUntil,
  watchProblems,
} from './browser.mjs';

const ENDPOINT = `${OTHER_ORIGIN}/handleValidity`;

// Clicks `button` and returns the text the page then shows as the answer.
async function clickForAnswer(page, button) {
  await page.evaluate(() => delete document.querySelector('#answer').dataset.status);
  await page.click(button);
  await page.waitForFunction(() => document.querySelector('#answer').dataset.status);
  return page.textContent('#answer');
}

test('cross-origin POST after a pre-flight, then a readable refusal of GET', async (t) => {
  const page = await openPage(t);
  const problems = watchProblems(page);
  const network = await recordNetwork(page);
  await page.goto(`${ORIGIN}/?api=${OTHER_ORIGIN}`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  const payload = await page.inputValue('#payload');

  assert.equal(await clickForAnswer(page, '#send'), '200 {"message":"*********************"}\n');
  assert.deepEqual(problems, [], 'the POST and its pre-flight raised no CORS or other error');

  const calls = () => network.filter((e) => e.url === ENDPOINT);
  await waitUntil(() => calls().filter((e) => e.wireStatus !== null).length === 2, 'two calls');
  const preflight = calls().find((e) => e.method === 'OPTIONS');
  const post = calls().find((e) => e.method === 'POST');
  assert.ok(preflight && post, `one OPTIONS and one POST: ${calls().map((e) => e.method)}`);
  assert.equal(preflight.initiator, 'preflight');
  assert.ok(preflight.answeredAt < post.sentAt, 'the POST was sent after the pre-flight answer');
  assert.equal(preflight.wireRequestHeaders.origin, ORIGIN);
  assert.equal(preflight.wireRequestHeaders['access-control-request-method'], 'POST');
  assert.equal(preflight.wireRequestHeaders['access-control-request-headers'], 'content-type');
  assert.equal(preflight.wireStatus, 200);
  assert.equal(preflight.wireResponseHeaders['access-control-allow-origin'], '*');
  assert.match(preflight.wireResponseHeaders['access-control-allow-methods'], /\bPOST\b/);
  assert.match(preflight.wireResponseHeaders['access-control-allow-headers'], /\bcontent-type\b/i);

  assert.equal(post.wireRequestHeaders.origin, ORIGIN);
  assert.equal(post.wireRequestHeaders['content-type'], 'application/json');
  assert.equal(post.postData, payload);
  assert.equal(post.wireStatus, 200);
  assert.match(post.wireResponseHeaders['content-type'], /^application\/json\b/);

  await mkdir(OUTPUT_DIR, { recursive: true });
  await page.screenshot({ path: join(OUTPUT_DIR, 'cross-origin-answer.png'), fullPage: true });

  // A GET needs no pre-flight; the refusal is readable because it carries the CORS fields too.
  assert.equal(await clickForAnswer(page, '#refused'), '400 Method not allowed\n');
  await waitUntil(() => calls().filter((e) => e.wireStatus !== null).length === 3, 'the GET');
  const get = calls().find((e) => e.method === 'GET');
  assert.ok(get, 'the GET reached the server');
  assert.equal(get.wireStatus, 400);
  assert.equal(get.wireResponseHeaders['access-control-allow-origin'], '*');
  // The only complaints are the browser's notes of the 400 itself, none about CORS.
  await waitUntil(() => problems.length > 0, 'the browser to report the 400');
  for (const problem of problems) assert.match(problem, /\b400\b/);
  assert.doesNotMatch(problems.join('\n'), /CORS|Access-Control/i);
});
