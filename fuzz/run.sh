#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a while each, one after the other.
#   fuzz/run.sh [BUILD_DIR] [SECONDS] [NAME_FILTER]
# Defaults: build/fuzz, 60 s, all. A fuzzer uses the .dict beside its sources when there is one;
# corpora stay in BUILD_DIR/fuzz-corpus/<name>, faulting inputs go to BUILD_DIR/fuzz-findings/<name>.
# Exits non-zero when any fuzzer found a fault.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/fuzz}"
seconds="${2:-60}"
filter="${3:-}"
status=0
while IFS= read -r bin; do
  name="$(basename "$bin")"
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  area="$(basename "$(dirname "$bin")")"
  corpus="$build/fuzz-corpus/$name"
  findings="$build/fuzz-findings/$name"
  mkdir -p "$corpus" "$findings"
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/")
  for dict in "$here/$area"/*.dict; do [[ -f "$dict" ]] && args+=(-dict="$dict"); break; done
  log="$findings/last-run.log"
  if "$bin" "${args[@]}" "$corpus" >"$log" 2>&1; then
    echo "$name: ok, $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$log"), corpus $(find "$corpus" -maxdepth 1 -type f | wc -l) inputs"
  else
    echo "$name: FAULT (see $log)"
    grep -m3 -E 'ERROR|SUMMARY|runtime error' "$log"
    status=1
  fi
done < <(find "$build/fuzz" -name CMakeFiles -prune -o -type f -perm -u+x -print | sort)
exit $status
