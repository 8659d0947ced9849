// What the browser tests share: the program under test, native renders to compare
// with, Debian's Chromium started through puppeteer-core, and `doziveda serve`.
//
// DOZIVEDA_PROGRAM names the program (its web folder is beside it); CHROMIUM the
// browser (default /usr/bin/chromium).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

export const program = process.env.DOZIVEDA_PROGRAM;
export const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
export const kSampleRate = 44100;

export function temporaryFolder() {
  return mkdtempSync(join(tmpdir(), 'doziveda-browser-'));
}

// Runs the program; throws with its stderr when it fails.
export function run(args) {
  const result = spawnSync(program, args, { encoding: 'buffer', timeout: 300_000 });
  if (result.status !== 0) throw new Error(`doziveda ${args.join(' ')}: ${result.stderr.toString()}`);
  return result;
}

// The native program's first `seconds` of the built-in song, 16-bit stereo.
export function nativeRender(folder, seconds) {
  const output = join(folder, `native-${seconds}.raw`);
  run(['render', '-o', output, '--seconds', String(seconds), '-q']);
  return readFileSync(output);
}

// The same for a song file (an image or a text).
export function nativeRenderOf(folder, song, seconds) {
  const output = join(folder, 'native-song.raw');
  run(['render', song, '-o', output, '--seconds', String(seconds), '-q']);
  return readFileSync(output);
}

// The highest absolute sample per side over frames [from, to), over 32767: the
// master meter's value for those frames.
export function masterPeaks(raw, from, to) {
  let left = 0;
  let right = 0;
  for (let frame = from; frame < to; ++frame) {
    left = Math.max(left, Math.abs(raw.readInt16LE(frame * 4)));
    right = Math.max(right, Math.abs(raw.readInt16LE(frame * 4 + 2)));
  }
  return [Math.fround(left / 32767), Math.fround(right / 32767)];
}

export async function launchBrowser() {
  const profile = temporaryFolder();
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  const close = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Opens url, collects page errors, waits until the player is wired up.
export async function openPlayer(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForSelector('body[data-ready]', { timeout: 30_000 });
  return { page, errors };
}

// `doziveda serve --port 0`; resolves to { url, stop }.
export function serve() {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['serve', '--port', '0', '-q'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (match) resolve({ url: match[0], stop: () => child.kill('SIGINT') });
    });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('exit', (code) => reject(new Error(`doziveda serve ended (${code}): ${err}`)));
  });
}

// The page's own playback path into an OfflineAudioContext: seconds of the
// current song from seekSeconds; the samples come back as 16-bit stereo.
export async function renderInPage(page, seconds, seekSeconds = 0) {
  const result = await page.evaluate((s, k) => window.doziveda.renderOffline(s, k), seconds, seekSeconds);
  return { ...result, pcm: Buffer.from(result.pcm, 'base64') };
}

// The meters as the page shows them: [{ name, peak }] (channels 1..16, L, R).
export function readMeters(page) {
  return page.$$eval('.meter', (elements) => elements.map((e) => ({ name: e.dataset.meter, peak: Number(e.dataset.peak) })));
}

// Where two 16-bit stereo renders first differ, for a failure message.
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 4) {
    if (a.readInt32LE(i) !== b.readInt32LE(i)) return `frame ${i / 4}`;
  }
  return a.length === b.length ? 'none' : `lengths ${a.length} and ${b.length}`;
}
