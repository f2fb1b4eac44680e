#!/usr/bin/env bash
# Starts an already built launcher (build/release) with the demo world's endpoints when present.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/src/quorvel-launcher
[ -x "$bin" ] || bin=build/ci/src/quorvel-launcher
args=("$@")
if [ -x tools/devserver/start.sh ]; then
  endpoints=$(bash tools/devserver/start.sh)
  args+=("--endpoints=$endpoints")
fi
export WEBKIT_DISABLE_DMABUF_RENDERER=1
if [ -z "${DISPLAY:-}" ]; then
  mkdir -p test-artifacts
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  read -r num <&3
  export DISPLAY=":$num"
  echo "No display: running on Xvfb $DISPLAY; a screenshot goes to test-artifacts/launcher.png every 5 s."
  ( while sleep 5; do import -display "$DISPLAY" -window root test-artifacts/launcher.png 2>/dev/null || true; done ) &
fi
exec "$bin" "${args[@]}"
