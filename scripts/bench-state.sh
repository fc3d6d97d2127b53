#!/usr/bin/env bash
# Sets up, builds the benchmarks (RelWithDebInfo, in build-bench) and measures what remembering adds to
# opening a folder: a listing of 20,000 entries loaded and sorted, without the state store and with it
# (the identifiers of the items whose names may have been recorded, their states looked up in a state
# database of 100,000 recorded items, the next up found), alternately in the same iterations. Two cases:
# 200 of the folder's files recorded, and every presented one. Prints the medians of BENCH_REPETITIONS
# runs (default 5) of each: the time without, with, and the difference, and the ratio of the two.
# Extra arguments go to the benchmark binary. The raw results stay in build-bench/bench-state.json.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
repetitions=${BENCH_REPETITIONS:-5}
out=build-bench/bench-state.json

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEK_WERROR=ON -DTARVEK_BUILD_BENCH=ON -DTARVEK_BUILD_TESTS=OFF \
    >/dev/null
cmake --build build-bench -j "$jobs" --target tarvek_state_bench >/dev/null

./build-bench/bench/tarvek_state_bench --benchmark_repetitions="$repetitions" --benchmark_min_time=0.5 \
    --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null

python3 - "$out" <<'PY'
import json
import statistics
import sys

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    name = b["run_name"].replace("/manual_time", "")
    runs.setdefault(name, []).append(b)
print("%-36s %12s %12s %12s %8s" % ("case", "off (ms)", "on (ms)", "added (ms)", "on/off"))
for name, rs in runs.items():
    off = statistics.median(r["off_ms"] for r in rs)
    on = statistics.median(r["on_ms"] for r in rs)
    added = statistics.median(r["real_time"] for r in rs)
    known = int(rs[0]["known"])
    print("%-36s %12.2f %12.2f %12.2f %7.2fx   (%d of the folder's files recorded)" % (name, off, on, added, on / off, known))
PY
