#!/usr/bin/env bash
# Starts an already built launcher (build/release) against the demo world's server.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/src/quorvel-launcher
[ -x "$bin" ] || bin=build/ci/src/quorvel-launcher
args=("$@")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
endpoints=$(bash tools/devserver/start.sh)
pids+=("$(cat "$(dirname "$endpoints")/pid")")
args+=("--endpoints=$endpoints")
# The demo world offers a launcher update, which replaces the program it runs: run a copy, so the
# build output stays as built. The page comes from the source tree as in the build folder.
app="$(dirname "$endpoints")/app"
mkdir -p "$app"
cp "$bin" "$app/"
if [ -f "$(dirname "$bin")/quorvel-webview.so" ]; then cp "$(dirname "$bin")/quorvel-webview.so" "$app/"; fi
ln -sfn "$PWD/ui" "$(dirname "$endpoints")/ui"
bin="$app/quorvel-launcher"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
if [ -z "${DISPLAY:-}" ]; then
  mkdir -p test-artifacts
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$numfile" 2>/dev/null &
  pids+=("$!")
  for _ in $(seq 1 100); do [ -s "$numfile" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n 1 "$numfile")"
  echo "No display: running on Xvfb $DISPLAY; a screenshot goes to test-artifacts/launcher.png every 5 s."
  ( while sleep 5; do import -display "$DISPLAY" -window root test-artifacts/launcher.png 2>/dev/null || true; done ) &
  pids+=("$!")
fi
status=0
"$bin" "${args[@]}" || status=$?
# A launcher that updated itself started its new version just before it ended: keep the demo world
# up while that one runs (it holds the instance lock the whole time).
lock="${XDG_DATA_HOME:-$HOME/.local/share}/QUORVELLauncher/QUORVELLauncherMutex.lock"
if [ -f "$lock" ] && command -v flock >/dev/null; then
  sleep 2
  flock "$lock" true
fi
exit "$status"
