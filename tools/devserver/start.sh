#!/usr/bin/env bash
# Starts the demo world's server in the background and prints the endpoints file that points the
# launcher at it; the server's process id is in the file "pid" beside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=""
for b in build/release/tools/devserver/quorvel-devserver build/ci/tools/devserver/quorvel-devserver \
         build/dev/tools/devserver/quorvel-devserver \
         build/debug/tools/devserver/quorvel-devserver; do
  [ -x "$b" ] && bin="$b" && break
done
[ -n "$bin" ] || { echo "devserver: build it first (cmake --build --preset release)" >&2; exit 1; }
state=$(mktemp -d /tmp/quorvel-demo-XXXXXX)
"$bin" tools/devserver/www "$state" > "$state/address" 2> "$state/devserver.log" &
echo $! > "$state/pid"
# The first start builds the demo client's archives (a few seconds); later starts reuse them.
for _ in $(seq 1 600); do
  [ -s "$state/address" ] && break
  sleep 0.05
done
[ -s "$state/address" ] || { echo "devserver: did not start, see $state/devserver.log" >&2; exit 1; }
head -n 1 "$state/address"
