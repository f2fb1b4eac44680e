#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci -j"$(nproc)"
# WebKit's DMA-BUF renderer needs a GPU; the tests run on Xvfb without one.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
status=0
ctest --preset ci -j2 --timeout 900 --output-junit "$PWD/build/ci/ctest-junit.xml" || status=$?
if [ -f build/ci/ctest-junit.xml ]; then python3 scripts/test_summary.py build/ci/ctest-junit.xml; fi
exit "$status"
