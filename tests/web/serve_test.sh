#!/usr/bin/env bash
# `doziveda serve`: listens on 127.0.0.1 only, serves the player's files with the
# MIME types browsers insist on (module scripts, worklets, WebAssembly), and
# nothing outside them, however the path is spelt. Skipped (exit 77) when the web
# build or curl is absent.
# Usage: serve_test.sh PROGRAM
set -u
prog=${1:?usage: serve_test.sh PROGRAM}
web=$(cd "$(dirname "$prog")" && pwd)/web
if [[ ! -f $web/doziveda_engine.wasm || ! -f $web/index.html ]]; then
  echo "no web build beside $prog: skipped"
  exit 77
fi
command -v curl >/dev/null || { echo "curl not found: skipped"; exit 77; }
tmp=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$prog" serve --port 0 -q >"$tmp/out" 2>"$tmp/err" &
server=$!
for _ in $(seq 100); do grep -q 'http://' "$tmp/out" && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*/' "$tmp/out")
[[ $url == http://127.0.0.1:*/ ]] || { echo "FAIL: no address printed: $(cat "$tmp/out" "$tmp/err")"; exit 1; }
port=${url##*:}; port=${port%/}

# Bound to the loopback address only.
if command -v ss >/dev/null; then
  listening=$(ss -ltnH "sport = :$port" | awk '{print $4}')
  [[ $listening == "127.0.0.1:$port" ]] || fail "listens on '$listening', not 127.0.0.1:$port only"
fi

# path  status  content type (prefix; - for any)
while read -r path status type; do
  [[ $type == - ]] && type=
  got=$(curl -s --path-as-is -o "$tmp/body" -w '%{http_code} %{content_type}' "$url${path#/}")
  [[ $got == "$status $type"* ]] || fail "GET $path: got '$got', want '$status $type'"
done <<'CASES'
/ 200 text/html
/index.html 200 text/html
/main.mjs 200 text/javascript
/worklet.mjs 200 text/javascript
/doziveda_engine.mjs 200 text/javascript
/doziveda_engine.wasm 200 application/wasm
/compile_worker.mjs 200 text/javascript
/editor.mjs 200 text/javascript
/library.mjs 200 text/javascript
/share.mjs 200 text/javascript
/keyboard.mjs 200 text/javascript
/version_worker.mjs 200 text/javascript
/file_page.mjs 200 text/javascript
/page_export.mjs 200 text/javascript
/codemirror/codemirror.js 200 text/javascript
/codemirror/toml.js 200 text/javascript
/codemirror/lint.css 200 text/css
/codemirror/ 404 text/plain
/codemirror/lib/codemirror.js 404 -
/codemirror/../main.mjs 404 -
/codemirror/%2e%2e/CMakeCache.txt 404 -
/wasm/codemirror.js 404 text/plain
/codemirror.js 404 text/plain
/doziveda_toolchain.wasm 200 application/wasm
/doziveda_samples 404 text/plain
/CMakeFiles 404 text/plain
/../CMakeCache.txt 404 -
/%2e%2e/CMakeCache.txt 404 -
/..%2fCMakeCache.txt 404 -
/wasm/Makefile 404 -
CASES

# The bytes served are the files'.
curl -s -o "$tmp/wasm" "${url}doziveda_engine.wasm"
cmp -s "$tmp/wasm" "$web/doziveda_engine.wasm" || fail "the module served differs from the file"

# A port in use is one clear error; a port out of range is a usage error.
"$prog" serve --port "$port" -q >/dev/null 2>"$tmp/busy"
code=$?
[[ $code == 1 && $(cat "$tmp/busy") == "error: cannot listen on 127.0.0.1:$port"* ]] \
  || fail "port in use: exit $code, '$(cat "$tmp/busy")'"
"$prog" serve --port 70000 >/dev/null 2>&1
code=$?
[[ $code == 2 ]] || fail "--port 70000: exit $code, want 2"

# The program stops cleanly on SIGINT.
kill -INT "$server"
wait "$server"
code=$?
server=
[[ $code == 0 ]] || fail "after SIGINT: exit $code, want 0"

[[ $failures == 0 ]] && echo "serve: all checks passed"
exit $((failures > 0))
