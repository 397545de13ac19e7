// Files the browser tests need beside the sample page. run.sh calls this module with the
// served directory as argument; the tests import the same constants to check what arrives.
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// 16 bytes, every one different and half of them above 0x7f, so any text decoding,
// off-by-one or wrong slice shows in the comparison.
export const DATA_BYTES = Uint8Array.from({ length: 16 }, (_, i) => (i * 0x11) ^ 0x5a);

// A fixed modification time for the sample page (2024-01-02T03:04:05Z): its Last-Modified
// is known, and old enough for the file never to count as "just changed".
export const PAGE_MTIME = new Date(Date.UTC(2024, 0, 2, 3, 4, 5));

// One second of 8 kHz, 8-bit mono PCM in a WAV container: a media file the browser's
// media stack fetches with Range requests, and whose duration is exactly 1 s.
export const WAV_SAMPLE_RATE = 8000;

function wavFile() {
  const samples = WAV_SAMPLE_RATE;
  const wav = Buffer.alloc(44 + samples);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(36 + samples, 4);
  wav.write('WAVE', 8, 'ascii');
  wav.write('fmt ', 12, 'ascii');
  wav.writeUInt32LE(16, 16); // fmt chunk size
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(WAV_SAMPLE_RATE, 24);
  wav.writeUInt32LE(WAV_SAMPLE_RATE, 28); // byte rate
  wav.writeUInt16LE(1, 32); // block align
  wav.writeUInt16LE(8, 34); // bits per sample
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(samples, 40);
  for (let i = 0; i < samples; ++i) wav[44 + i] = 128 + Math.round(60 * Math.sin(i / 8));
  return wav;
}

export function writeFixtures(dist) {
  mkdirSync(dist, { recursive: true });
  writeFileSync(join(dist, 'data.bin'), DATA_BYTES);
  writeFileSync(join(dist, 'tone.wav'), wavFile());
  for (const name of ['index.html', 'style.css', 'app.js', 'logo.svg']) {
    utimesSync(join(dist, name), PAGE_MTIME, PAGE_MTIME);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  if (process.argv.length !== 3) {
    console.error('usage: node fixtures.mjs <served-directory>');
    process.exit(2);
  }
  writeFixtures(process.argv[2]);
}
