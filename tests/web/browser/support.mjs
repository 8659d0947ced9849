// What the browser tests share: the program under test, native renders to compare
// with, Debian's Chromium started through puppeteer-core, and `doziveda serve`.
//
// DOZIVEDA_PROGRAM names the program (its web folder is beside it); CHROMIUM the
// browser (default /usr/bin/chromium).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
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

// The native render of a song file from frame on (on the slice grid), seconds long.
export function nativeRenderFrom(folder, song, frame, seconds) {
  const output = join(folder, 'native-from.raw');
  // Half a slice past the frame: the program rounds the time down to the grid.
  run(['render', song, '-o', output, '--from', String((frame + 128) / kSampleRate), '--seconds', String(seconds),
       '-q']);
  return readFileSync(output);
}

// The length in frames of a whole-song render (song: a file, or the built-in
// song when null).
export function nativeLength(folder, song = null) {
  const output = join(folder, 'native-whole.raw');
  run(['render', ...(song ? [song] : []), '-o', output, '-q']);
  const frames = statSync(output).size / 4;
  rmSync(output);
  return frames;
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

// Opens url, collects page errors and what the console would show as failed
// (requests answered with an error status, console errors), waits until the
// player is wired up. prepare(page), when given, runs before the page loads (to put
// stand-ins in place before its scripts).
export async function openPlayer(browser, url, prepare = null) {
  const page = await browser.newPage();
  if (prepare) await prepare(page);
  const errors = [];
  const failed = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('response', (response) => { if (response.status() >= 400) failed.push(`${response.status()} ${response.url()}`); });
  page.on('requestfailed', (request) => failed.push(`${request.failure().errorText} ${request.url()}`));
  page.on('console', (message) => { if (message.type() === 'error') failed.push(message.text()); });
  await page.goto(url);
  await page.waitForSelector('body[data-ready]', { timeout: 30_000 });
  return { page, errors, failed };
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

// Puts text in the served page's editor and compiles it there at once; resolves to
// the editor's outcome ({ compiled }, { swappedAt }, { error, place }...).
export async function editText(page, text) {
  await page.waitForSelector('#editor .CodeMirror');
  return page.evaluate(async (t) => {
    const { editor, applyNow } = window.doziveda.editor;
    editor.setValue(t);
    return applyNow();
  }, text);
}

// The page's own playback path into an OfflineAudioContext: seconds of the
// current song from seekSeconds (with mute: { mute, solo }, channel bit masks, set
// after the load); the samples come back as 16-bit stereo.
export async function renderInPage(page, seconds, seekSeconds = 0, mute = null) {
  const result = await page.evaluate((s, k, m) => window.doziveda.renderOffline(s, k, m), seconds, seekSeconds, mute);
  return { ...result, pcm: Buffer.from(result.pcm, 'base64') };
}

// The meters as the page shows them: [{ name, peak, role, label, now, text }]
// (channels 0..15, L, R; the last four as screen readers get them).
export function readMeters(page) {
  return page.$$eval('.meter', (elements) => elements.map((e) => ({
    name: e.dataset.meter, peak: Number(e.dataset.peak), role: e.getAttribute('role'),
    label: e.getAttribute('aria-label'), now: Number(e.getAttribute('aria-valuenow')),
    text: e.getAttribute('aria-valuetext'),
  })));
}

// The colours the browser drew up the middle of each meter, one a pixel row from
// the bottom: 'green', 'yellow', 'red', 'panel' (no bar) or '' (none of them: an
// edge's blend). Read from a screenshot of the meters, decoded in the page.
export async function meterColours(page) {
  const shot = await (await page.$('#meters')).screenshot({ encoding: 'base64' });
  return page.evaluate(async (png) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    const box = document.querySelector('#meters').getBoundingClientRect();
    const scale = image.width / box.width;
    const named = { green: [0x3c, 0x9d, 0x6f], yellow: [0xe7, 0xc8, 0x4b], red: [0xe5, 0x53, 0x4b],
                    panel: [0x1f, 0x23, 0x27] };
    return [...document.querySelectorAll('.meter')].map((meter) => {
      const r = meter.getBoundingClientRect();
      const x = Math.round((r.left - box.left + r.width / 2) * scale);
      const column = [];
      for (let y = Math.round((r.bottom - box.top) * scale) - 1; y >= Math.round((r.top - box.top) * scale); --y) {
        const pixel = g.getImageData(x, y, 1, 1).data;
        column.push(Object.keys(named).find((name) => named[name].every((v, i) => Math.abs(v - pixel[i]) <= 8)) || '');
      }
      return column;
    });
  }, shot);
}

// The position slider: { max, provisional, valueText } and the length shown
// beside the time.
export function readSlider(page) {
  return page.evaluate(() => {
    const slider = document.querySelector('#seek');
    return { max: Number(slider.max), provisional: slider.dataset.provisional === 'true',
             valueText: slider.getAttribute('aria-valuetext'), length: document.querySelector('#length').textContent };
  });
}

// Where two 16-bit stereo renders first differ, for a failure message.
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 4) {
    if (a.readInt32LE(i) !== b.readInt32LE(i)) return `frame ${i / 4}`;
  }
  return a.length === b.length ? 'none' : `lengths ${a.length} and ${b.length}`;
}
