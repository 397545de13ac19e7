// Byte ranges as a page and the browser's media stack ask for them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ORIGIN, openPage, recordNetwork, waitUntil } from './browser.mjs';
import { DATA_BYTES, WAV_SAMPLE_RATE } from './fixtures.mjs';

const SIZE = DATA_BYTES.length;

test('fetch with a Range header gets exactly the asked bytes or 416', async (t) => {
  const cases = [
    { range: 'bytes=2-5', status: 206, contentRange: `bytes 2-5/${SIZE}`, from: 2, to: 6 },
    { range: 'bytes=0-0', status: 206, contentRange: `bytes 0-0/${SIZE}`, from: 0, to: 1 },
    { range: 'bytes=10-', status: 206, contentRange: `bytes 10-15/${SIZE}`, from: 10, to: 16 },
    { range: 'bytes=-3', status: 206, contentRange: `bytes 13-15/${SIZE}`, from: 13, to: 16 },
    { range: 'bytes=12-99', status: 206, contentRange: `bytes 12-15/${SIZE}`, from: 12, to: 16 },
    { range: `bytes=${SIZE}-`, status: 416, contentRange: `bytes */${SIZE}` },
  ];
  const page = await openPage(t);
  await page.goto(`${ORIGIN}/`);
  for (const { range, status, contentRange, from, to } of cases) {
    const answer = await page.evaluate(async (range) => {
      // `no-store` keeps the browser's cache from answering a range out of an earlier one.
      const response = await fetch('/data.bin', {
        headers: { Range: range },
        cache: 'no-store',
      });
      return {
        status: response.status,
        contentRange: response.headers.get('content-range'),
        bytes: [...new Uint8Array(await response.arrayBuffer())],
      };
    }, range);
    assert.equal(answer.status, status, range);
    assert.equal(answer.contentRange, contentRange, range);
    if (status === 206) assert.deepEqual(answer.bytes, [...DATA_BYTES.slice(from, to)], range);
  }
});

test('an <audio> element loads a WAV file by a range request and can seek in it', async (t) => {
  const page = await openPage(t);
  const network = await recordNetwork(page);
  await page.goto(`${ORIGIN}/`);
  const media = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const audio = document.createElement('audio');
        audio.preload = 'auto';
        audio.addEventListener('canplaythrough', () =>
          resolve({
            duration: audio.duration,
            seekable: [...Array(audio.seekable.length).keys()].flatMap((i) => [
              audio.seekable.start(i),
              audio.seekable.end(i),
            ]),
          }));
        audio.addEventListener('error', () => resolve({ error: audio.error?.message }));
        audio.src = '/tone.wav';
        document.body.append(audio);
      }),
  );
  assert.deepEqual(media, { duration: 1, seekable: [0, 1] });

  const size = 44 + WAV_SAMPLE_RATE;
  const loads = () =>
    network.filter((e) => e.url === `${ORIGIN}/tone.wav` && e.wireStatus !== null);
  await waitUntil(() => loads().length > 0, 'the media request');
  const [first] = loads();
  assert.equal(first.wireRequestHeaders.range, 'bytes=0-');
  assert.equal(first.wireStatus, 206);
  assert.equal(first.wireResponseHeaders['content-range'], `bytes 0-${size - 1}/${size}`);
  assert.match(first.wireResponseHeaders['content-type'], /^audio\/(x-)?wav\b/);
});
