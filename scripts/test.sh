#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every test runs here, the one that starts a real Windows program too: Wine and MinGW-w64 come
# with it unless QUORVEL_WITH_WINE=0 says otherwise (they are large; run.sh leaves them out).
export QUORVEL_WITH_WINE="${QUORVEL_WITH_WINE:-1}"
bash scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci -j"$(nproc)"
# WebKit's DMA-BUF renderer needs a GPU; the tests run on Xvfb without one.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
status=0
ctest --preset ci -j2 --timeout 900 --output-junit "$PWD/build/ci/ctest-junit.xml" || status=$?

# The tests that prove something only under ASan+UBSan (label "sanitizer"), built alone in the
# sanitizer build so that it stays a small part of the run.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
rm -f build/asan/ctest-junit.xml
if cmake --preset asan "${launcher[@]}" >/dev/null && cmake --build build/asan --target sanitizer_tests -j"$(nproc)"; then
  ctest --preset asan -L sanitizer --timeout 300 --output-junit "$PWD/build/asan/ctest-junit.xml" || status=$?
else
  echo "the sanitizer build failed" >&2
  status=1
fi

reports=()
for report in build/ci/ctest-junit.xml build/asan/ctest-junit.xml; do
  if [ -f "$report" ]; then reports+=("$report"); fi
done
if [ "${#reports[@]}" -gt 0 ]; then python3 scripts/test_summary.py "${reports[@]}"; fi
exit "$status"
