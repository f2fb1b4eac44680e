#!/usr/bin/env bash
# Builds the launcher and starts it against the demo world on this machine. Without a display
# it runs on a private Xvfb screen and saves a screenshot to test-artifacts/launcher.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j"$(nproc)" --target quorvel-launcher quorvel-devserver
exec bash scripts/run-built.sh "$@"
