#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ and runs each for SECONDS (default 60) on a
# copy of its seed corpus. Exits non-zero on any crash, leak, timeout or out-of-memory; the
# input that caused it is kept in build-fuzz/artifacts/.
#   fuzz/run.sh [SECONDS]        FUZZ_CXX=clang++ fuzz/run.sh 600
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build-fuzz"
artifacts="$build/artifacts"
cxx="${FUZZ_CXX:-clang++-14}"

cmake -S "$repo/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"

# target, corpus folder, dictionary, extra libFuzzer options
targets=(
  "fuzz_connection connection http.dict -max_len=32768"
  "fuzz_json json json.dict -max_len=8192"
  "fuzz_accept_encoding accept_encoding http.dict -max_len=4096"
)

failed=0
passed=0
summary=()
for entry in "${targets[@]}"; do
  read -r name corpus dict extra <<<"$entry"
  mkdir -p "$work/$name/corpus" "$work/$name/tmp" "$work/$name/artifacts"
  cp "$repo/fuzz/corpus/$corpus"/* "$work/$name/corpus/"
  log="$work/$name/log"
  echo "== $name: ${seconds}s"
  status=0
  # TMPDIR: the connection target's file tree goes there, so even a crashed run leaves none.
  (cd "$work/$name" && TMPDIR="$work/$name/tmp" "$build/$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$repo/fuzz/$dict" $extra -artifact_prefix="$work/$name/artifacts/" \
    "$work/$name/corpus") >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" || true
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  coverage="$( (grep -E '^#[0-9]+[[:space:]]+[A-Z]+ +cov: ' "$log" || true) | tail -n 1 |
    sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([^ ]*\).*/\1 edges, \2 features, corpus \3/p')"
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "!! $name failed (exit $status); end of its log:"
    tail -n 60 "$log"
    for artifact in "$work/$name/artifacts"/*; do
      [ -e "$artifact" ] || continue
      cp "$artifact" "$artifacts/$name-$(basename "$artifact")"
      echo "!! reproducer: $artifacts/$name-$(basename "$artifact")" \
        "(run: $build/$name <file>)"
    done
    summary+=("$name: FAILED after ${executions:-?} executions; ${coverage:-no coverage line}")
  else
    passed=$((passed + 1))
    summary+=("$name: ${executions:-?} executions in ${seconds}s; ${coverage:-no coverage line}")
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
echo "fuzz: $passed passed, $((${#targets[@]} - passed)) failed"
exit "$failed"
