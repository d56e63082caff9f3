#!/usr/bin/env bash
# run_fuzz.sh BUILD_DIR RUNS [JOBS]: runs every fuzz program of BUILD_DIR/fuzz for RUNS inputs
# with a fixed seed, starting from its seed inputs (tests/<folders>/corpus/<name>/), up to JOBS
# programs at a time (default 1). New inputs go to a scratch folder, never into the source tree.
# Any crash, leak or sanitizer report fails the run; the input that caused it is kept in
# BUILD_DIR/fuzz-artifacts/.
set -euo pipefail
build=$1
runs=$2
jobs=${3:-1}
root=$(cd "$(dirname "$0")" && pwd)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One program: its result goes to $scratch/<name>.status (0 passed).
run_one() {
  local program=$1 name src seeds work
  name=$(basename "$program")
  # runtime_strings_wildcard_fuzz <- tests/runtime/strings/wildcard_fuzz.cc
  src=$(cd "$root" && find . -name '*_fuzz.cc' | sed 's|^\./||' |
        while read -r f; do if [ "$(echo "${f%.cc}" | tr / _)" = "$name" ]; then echo "$f"; fi; done)
  seeds="$root/$(dirname "$src")/corpus/$(basename "${src%_fuzz.cc}")"
  work="$scratch/$name"
  mkdir -p "$work"
  local args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  if "$program" -runs="$runs" -seed=1 -max_len=4096 -timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=2048 \
       -artifact_prefix="$artifacts/$name-" "${args[@]}" > "$scratch/$name.log" 2>&1; then
    echo 0 > "$scratch/$name.status"
  else
    echo 1 > "$scratch/$name.status"
  fi
}

programs=()
for program in "$build"/fuzz/*_fuzz; do
  [ -x "$program" ] && programs+=("$program")
done
running=0
for program in "${programs[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$program" &
  running=$((running + 1))
done
wait || true

status=0
count=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  if [ "$(cat "$scratch/$name.status" 2>/dev/null)" = 0 ]; then
    count=$((count + 1))
  else
    echo "fuzz target $name failed:"
    tail -40 "$scratch/$name.log"
    status=1
  fi
done
echo "fuzz: $count of ${#programs[@]} target(s) passed $runs runs each"
exit $status
