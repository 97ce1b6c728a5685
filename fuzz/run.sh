#!/usr/bin/env bash
# Runs every fuzz target for a bounded time: fuzz/run.sh BUILD_DIR SECONDS
# Seeds come from fuzz/seeds/<target>/ and from the show's own files when they are built; every
# finding is written to build-dir/findings/ and makes the run fail.
set -uo pipefail
bin=$(cd "${1:-build-fuzz/fuzz}" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
findings=$bin/findings
mkdir -p "$findings"
# One target per core: each runs single-threaded, so the whole run takes about
# ceil(targets / cores) x SECONDS.
jobs=$(nproc)
status=0
pids=()
names=()
for target in "$bin"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$bin/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "$here/seeds/$name" ] && seeds+=("$here/seeds/$name")
  [ -d "$bin/show-seeds/$name" ] && seeds+=("$bin/show-seeds/$name")
  # The show's module and texture file are far larger than any other input.
  case $name in fuzz_module|fuzz_textures) max_len=1048576 ;; *) max_len=65536 ;; esac
  (cd "$findings" && "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=$max_len \
      -print_final_stats=1 "$corpus" "${seeds[@]}" > "$name.log" 2>&1) &
  pids+=($!)
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}"
  code=$?
  if [ $code -eq 0 ]; then
    echo "fuzz ${names[$i]}: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$findings/${names[$i]}.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz ${names[$i]}: FINDING, exit status $code (see $findings/${names[$i]}.log)"
    tail -n 30 "$findings/${names[$i]}.log"
    status=1
  fi
done
exit $status
