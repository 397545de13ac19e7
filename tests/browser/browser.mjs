// Shared set-up for the browser tests: Debian's Chromium driven through playwright-core, one
// fresh browser with a fresh throw-away profile per test, and recorders for what the page
// reports and what actually crossed the wire.
import { mkdtemp, rm } from 'node:fs/promises';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// The server run.sh started. The second origin reaches the same server under another host
// name, which makes calls between the two cross-origin.
export const ORIGIN = 'http://127.0.0.1:4444';
export const OTHER_ORIGIN = 'http://localhost:4444';

export const OUTPUT_DIR = process.env.TEST_OUTPUT_DIR ?? join(tmpdir(), 'browser-test-output');
export const DIST_DIR = process.env.FRONTEND_DIST;

// Upper bound for one browser action or wait; generous for a loaded 2-core machine.
const ACTION_TIMEOUT_MS = 15_000;

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
];

// Starts a browser on a new profile directory and returns its first page; the browser is
// closed and the profile removed when the test `t` ends, whatever its outcome.
export async function openPage(t) {
  const profile = await mkdtemp(join(tmpdir(), 'chromium-profile-'));
  let context = null;
  t.after(async () => {
    await context?.close().catch(() => {});
    await rm(profile, { recursive: true, force: true });
  });
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: 2 * ACTION_TIMEOUT_MS,
    viewport: { width: 800, height: 700 },
  });
  context.setDefaultTimeout(ACTION_TIMEOUT_MS);
  context.setDefaultNavigationTimeout(ACTION_TIMEOUT_MS);
  const page = context.pages()[0] ?? (await context.newPage());
  return page;
}

// Everything the page or the browser flags as wrong: console errors, uncaught exceptions,
// requests that failed, and answers with an error status.
export function watchProblems(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => {
    const reason = request.failure()?.errorText;
    problems.push(`request failed: ${request.method()} ${request.url()}: ${reason}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) {
      problems.push(`HTTP ${response.status()}: ${response.request().method()} ${response.url()}`);
    }
  });
  return problems;
}

function lowerCaseKeys(headers) {
  return Object.fromEntries(Object.entries(headers ?? {}).map(([k, v]) => [k.toLowerCase(), v]));
}

// Records every request through the DevTools protocol, which (unlike the page's request
// events) also shows CORS pre-flights and the header fields and status as they were on the
// wire: the cache's conditional headers and a 304 that the browser turns into a cached 200.
// Entries are in the order the page started the requests; `sentAt` and `answeredAt` order
// what went over the wire.
export async function recordNetwork(page) {
  const cdp = await page.context().newCDPSession(page);
  const entries = [];
  const byId = new Map();
  // Counts the wire events, so that tests can tell what the browser sent or received first.
  let wireEvents = 0;
  const entry = (id) => {
    if (!byId.has(id)) {
      const fresh = { id, wireRequestHeaders: null, wireStatus: null, wireResponseHeaders: null };
      byId.set(id, fresh);
    }
    return byId.get(id);
  };
  cdp.on('Network.requestWillBeSent', (event) => {
    const e = entry(event.requestId);
    Object.assign(e, {
      url: event.request.url,
      method: event.request.method,
      type: event.type,
      initiator: event.initiator?.type,
      requestHeaders: lowerCaseKeys(event.request.headers),
      postData: event.request.postData,
    });
    entries.push(e);
  });
  cdp.on('Network.requestWillBeSentExtraInfo', (event) => {
    Object.assign(entry(event.requestId), {
      wireRequestHeaders: lowerCaseKeys(event.headers),
      sentAt: ++wireEvents,
    });
  });
  cdp.on('Network.responseReceived', (event) => {
    Object.assign(entry(event.requestId), {
      status: event.response.status,
      responseHeaders: lowerCaseKeys(event.response.headers),
      fromCache: Boolean(event.response.fromDiskCache || event.response.fromMemoryCache),
    });
  });
  cdp.on('Network.responseReceivedExtraInfo', (event) => {
    Object.assign(entry(event.requestId), {
      wireStatus: event.statusCode,
      wireResponseHeaders: lowerCaseKeys(event.headers),
      answeredAt: ++wireEvents,
    });
  });
  // The cache answered without the network (no ExtraInfo events follow).
  cdp.on('Network.requestServedFromCache', (event) => {
    entry(event.requestId).servedFromCache = true;
  });
  cdp.on('Network.loadingFinished', (event) => {
    entry(event.requestId).finished = true;
  });
  cdp.on('Network.loadingFailed', (event) => {
    entry(event.requestId).failed = event.errorText;
  });
  await cdp.send('Network.enable');
  return entries;
}

// Polls `condition` until it returns a truthy value, which it returns; fails after a bound.
// For DevTools events, which may trail the page's own notion of "loaded".
export async function waitUntil(condition, what, timeoutMs = ACTION_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// A file's answers are final (encoded, with their year) once it has rested and its forms
// are made in the background; until then they are provisional. Bound for that on a busy
// machine.
const FINAL_WITHIN_MS = 20_000;

// One GET with `headers`; the status and the header fields of the answer.
function answerHead(path, headers) {
  return new Promise((resolve, reject) => {
    const req = request(`${ORIGIN}${path}`, { headers, timeout: 5_000 }, (response) => {
      response.resume();
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers }));
    });
    req.on('timeout', () => req.destroy(new Error(`no answer for ${path} within 5 s`)));
    req.on('error', reject);
    req.end();
  });
}

// Asks `path` with `headers` until its answer's head is `done`, within FINAL_WITHIN_MS;
// `what` names the wait in the error.
async function untilAnswered(path, headers, done, what) {
  const deadline = Date.now() + FINAL_WITHIN_MS;
  for (;;) {
    const answer = await answerHead(path, headers);
    if (done(answer.headers)) return answer;
    if (Date.now() > deadline) throw new Error(`${path} not ${what} within the bound`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Asks until `path` is answered in `coding`.
function untilEncodedIn(path, coding) {
  return untilAnswered(path, { 'accept-encoding': coding },
                       (headers) => headers['content-encoding'] === coding, `sent in ${coding}`);
}

// Asks until `path` is answered with `Cache-Control: value`: a file just written is answered
// provisionally (no-cache) until it has rested.
export function untilCacheControl(path, value) {
  return untilAnswered(path, {}, (headers) => headers['cache-control'] === value,
                       `answered with ${value}`);
}

// The content codings the server makes, in its order of preference.
export const CODINGS = ['br', 'zstd', 'gzip'];

// Waits until `path` is sent in each of CODINGS. Until a file's encoded forms exist, a
// browser that accepts them gets the file's own bytes under another tag, so a test that
// expects a 304 on a tag it was given first waits for this.
export async function untilEncoded(path) {
  for (const coding of CODINGS) await untilEncodedIn(path, coding);
}
