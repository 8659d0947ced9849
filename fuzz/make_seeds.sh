#!/usr/bin/env bash
# Seed corpora for the fuzz harnesses, made from the project's own files: the
# built-in song (its text, MIDI file, samples and image), the presets, the song
# texts in the docs, the reference songs (when the shared folder is beside the
# checkout) decompiled into texts, MIDI files and sample records, short renders in
# each output format, and a small SoundFont.
#
#   fuzz/make_seeds.sh PROGRAM OUT     PROGRAM: a built doziveda; OUT gets one folder per harness
set -euo pipefail
prog=${1:?usage: make_seeds.sh PROGRAM OUT}
out=${2:?usage: make_seeds.sh PROGRAM OUT}
root=$(cd "$(dirname "$0")/.." && pwd)
refs="$root/../shared/conformance"
for h in song_image song_decompile song_text midi_file sample_import sample_record soundfont web_drop plugin_load; do mkdir -p "$out/$h"; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Song texts: the built-in song, the presets, every ```toml block of the docs.
cp "$root/songs/doziveda/doziveda.toml" "$out/song_text/builtin.toml"
for f in "$root"/presets/*.toml; do cp "$f" "$out/song_text/preset-$(basename "$f")"; done
python3 - "$root" "$out/song_text" <<'PY'
import pathlib, re, sys
root, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
for doc in sorted([root / "README.md", *(root / "docs").glob("*.md")]):
    for i, block in enumerate(re.findall(r"```toml\n(.*?)```", doc.read_text(), re.S)):
        (out / f"doc-{doc.stem}-{i:02d}.toml").write_text(block)
PY

# Images: the built-in song, the docs' texts that compile on their own, the
# reference songs.
"$prog" compile "$root/songs/doziveda/doziveda.toml" -o "$out/song_image/builtin.bin" >/dev/null
for t in "$out"/song_text/doc-*.toml; do
  "$prog" compile "$t" -o "$out/song_image/$(basename "$t" .toml).bin" >/dev/null 2>&1 || true
done
cases=()
[ -d "$refs" ] && cases=("$refs"/case-*.bin)
for c in "${cases[@]}"; do cp "$c" "$out/song_image/ref-$(basename "$c")"; done
cp "$out"/song_image/* "$out/song_decompile/"

# Decompiled: texts, MIDI files and sample records of the built-in and reference songs.
"$prog" decompile -q -o "$work/builtin.toml" --midi "$work/builtin.mid"
for c in "${cases[@]}"; do
  n=$(basename "$c" .bin)
  "$prog" decompile "$c" -q -o "$work/$n.toml" --midi "$work/$n.mid" || true
done
for t in "$work"/*.toml; do cp "$t" "$out/song_text/decompiled-$(basename "$t")"; done
for m in "$work"/*.mid "$root/songs/doziveda/doziveda.mid"; do cp "$m" "$out/midi_file/$(basename "$m")"; done
for r in "$work"/*-sample-*.wav; do [ -f "$r" ] && cp "$r" "$out/sample_record/$(basename "$r")"; done

# Audio files: the built-in song's samples and short renders, each behind the
# harness's option byte (GSM 6.10 at 11025 Hz, and 16-bit PCM at the file's rate).
for ext in wav flac raw; do "$prog" render --frames 3000 -o "$work/render.$ext" >/dev/null 2>&1; done
for f in "$root"/songs/doziveda/samples/*.wav "$work/render.wav" "$work/render.flac"; do
  { printf '\x00'; cat "$f"; } >"$out/sample_import/gsm-$(basename "$f")"
  { printf '\x01'; cat "$f"; } >"$out/sample_import/pcm-$(basename "$f")"
done
for r in "$out"/sample_record/*.wav; do
  [ -f "$r" ] && { printf '\x01'; cat "$r"; } >"$out/sample_import/record-$(basename "$r")"
done

# A SoundFont 2 file with a looped and an unlooped sample, and one with a ROM sample.
python3 - "$out/soundfont" <<'PY'
import struct, sys
def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
def font(headers, points=1500):
    smpl = b"".join(struct.pack("<h", (i * 331) % 20000 - 10000) for i in range(points))
    shdr = b"".join(struct.pack("<20s5IBbHH", n.encode(), s, e, ls, le, 22050, 60, -7, 0, t)
                    for n, s, e, ls, le, t in headers + [("EOS", 0, 0, 0, 0, 0)])
    info = chunk(b"LIST", b"INFO" + chunk(b"ifil", struct.pack("<HH", 2, 1)) + chunk(b"INAM", b"seed\0"))
    sdta = chunk(b"LIST", b"sdta" + chunk(b"smpl", smpl))
    pdta = chunk(b"LIST", b"pdta" + chunk(b"shdr", shdr))
    return chunk(b"RIFF", b"sfbk" + info + sdta + pdta)
out = sys.argv[1]
open(f"{out}/two-samples.sf2", "wb").write(font([("Sine", 0, 700, 50, 650, 1), ("Click", 700, 1490, 0, 0, 1)]))
open(f"{out}/rom.sf2", "wb").write(font([("Rom", 0, 100, 0, 0, 0x8001), ("Late", 1000, 1499, 1200, 1400, 1)]))
PY
# Dropped on the web page, behind the harness's path byte: images (0), an image with
# its decoded samples when the web build's helper is there (1), texts and MIDI files (2).
for f in "$out"/song_image/*; do { printf '\x00'; cat "$f"; } >"$out/web_drop/image-$(basename "$f")"; done
for f in "$out"/song_text/builtin.toml "$out"/song_text/preset-*.toml "$out"/song_text/doc-*.toml "$out"/midi_file/*; do
  { printf '\x02'; cat "$f"; } >"$out/web_drop/text-$(basename "$f")"
done
# Loaded by the LV2 instrument's worker, behind the harness's kind byte: a session's
# image (0), a chosen song text (1), a chosen MIDI file (2).
for f in "$out"/song_image/*; do { printf '\x00'; cat "$f"; } >"$out/plugin_load/image-$(basename "$f")"; done
for f in "$out"/song_text/builtin.toml "$out"/song_text/preset-*.toml "$out"/song_text/doc-*.toml; do
  { printf '\x01'; cat "$f"; } >"$out/plugin_load/text-$(basename "$f")"
done
for f in "$out"/midi_file/*; do { printf '\x02'; cat "$f"; } >"$out/plugin_load/midi-$(basename "$f")"; done
helper="$(dirname "$prog")/web/doziveda_samples"
if [ -x "$helper" ] && "$helper" -o "$work/builtin.pcm" >/dev/null 2>&1; then
  python3 - "$out/song_image/builtin.bin" "$work/builtin.pcm" "$out/web_drop/samples-builtin" <<'PY'
import struct, sys
image, samples = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
open(sys.argv[3], "wb").write(b"\x01" + struct.pack("<I", len(image)) + image + samples)
PY
fi
echo "seeds: $(find "$out" -type f | wc -l) files in $out"
