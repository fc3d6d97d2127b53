#!/usr/bin/env bash
# Sets up, builds the benchmarks (RelWithDebInfo, in build-bench), runs them and the peak-memory
# program, and prints every library figure as a ratio to the floor measured in the same run:
#   repeated load / floor_parse_walk           (yyjson parse into memory already faulted in, member walk)
#   load          / floor_load                 (yyjson parse, member walk, name and path copies)
#   result_json   / (floor_result + hashing)   (the same document built and written, plus identifiers)
#   natural sort of random names / std::stable_sort with strverscmp
#   every sort key, both directions, right after a fresh load of the listing (as a player sorts a
#                                                folder it has just listed) / std::stable_sort with the
#                                                same comparison over the entries copied out compactly,
#                                                / the natural sort right after its own fresh load, and
#                                                the natural sort / the strverscmp sort
#   natural sort of a sorted view / one tarvek_natural_cmp per neighbouring pair (comparisons per entry)
#   peak memory   / listing text size          (growth of the peak RSS over the text in hand, for the
#                                                library and for the load floor alone)
#   memory left after a one-item listing follows the largest one / listing text size
#   cost per unit at 200,000 items / at 20,000 (best of 7 calls: load per byte, first view use, natural
#                                                sort per item and log2 of the count, result per item)
# The four timed figures come from pair/ benchmarks that run the library and its floor alternately in
# the same iterations (the machine is shared and noisy), and again from the separate benchmarks; the
# sorts after a fresh load from fresh/ benchmarks that run the sort and its baselines alternately. How
# the memory of a process happens to be laid out moves some figures from one process to the next, so
# the pairs and the fresh sorts run in BENCH_PAIR_PROCESSES processes (default 3) and the median
# process counts.
# Times are medians of repeated runs (BENCH_REPETITIONS, default 5, each at least BENCH_MIN_TIME
# seconds, default 0.25) of each measured region's processor time. Extra arguments go to the
# benchmark binary, for example --benchmark_filter=load. The raw results stay in build-bench/
# (bench-results.json, peak-memory.txt, peak-memory-floor.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
repetitions=${BENCH_REPETITIONS:-5}
min_time=${BENCH_MIN_TIME:-0.25}
pair_processes=${BENCH_PAIR_PROCESSES:-3}
out=build-bench/bench-results.json
memory_out=build-bench/peak-memory.txt
floor_memory_out=build-bench/peak-memory-floor.txt

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEK_WERROR=ON -DTARVEK_BUILD_BENCH=ON -DTARVEK_BUILD_TESTS=OFF \
    >/dev/null
cmake --build build-bench -j "$jobs" --target tarvek_bench tarvek_peak_memory >/dev/null

./build-bench/bench/tarvek_bench --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
    --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json "$@"
pair_outs=()
for ((i = 2; i <= pair_processes; i++)); do
    pair_out=build-bench/bench-pairs-$i.json
    ./build-bench/bench/tarvek_bench --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
        --benchmark_report_aggregates_only=true --benchmark_filter='^(pair|fresh)/' --benchmark_out="$pair_out" \
        --benchmark_out_format=json >/dev/null
    pair_outs+=("$pair_out")
done
./build-bench/bench/tarvek_peak_memory >"$memory_out"
./build-bench/bench/tarvek_peak_memory --floor >"$floor_memory_out"

python3 - "$out" "$memory_out" "$floor_memory_out" "${pair_outs[@]}" <<'EOF'
import json
import statistics
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

with open(sys.argv[1]) as f:
    runs = json.load(f)["benchmarks"]
median = {}
pair_ratios = {}  # per pair, the median ratio of every process
fresh_ratios = {}  # per fresh sort and baseline, the median ratio of every process
fresh_ms = {}  # per fresh sort, the median time of the library's sort in every process
for path in [sys.argv[1]] + sys.argv[4:]:
    with open(path) as f:
        process_runs = json.load(f)["benchmarks"]
    for run in process_runs:
        if run.get("aggregate_name") != "median" or "error_occurred" in run:
            continue
        name = run["run_name"].replace("/manual_time", "")
        if "ratio" in run:
            pair_ratios.setdefault(name, []).append(run["ratio"])
        for counter in ("ratio_stable", "ratio_natural", "ratio_strverscmp"):
            if counter in run:
                fresh_ratios.setdefault((name, counter), []).append(run[counter])
        if name.startswith("fresh/") and "library_ms" in run:
            fresh_ms.setdefault(name, []).append(run["library_ms"])
        if path == sys.argv[1]:
            median[name] = run["real_time"] * UNIT[run["time_unit"]]
pair_ratio = {name: statistics.median(values) for name, values in pair_ratios.items()}
processes = max((len(values) for values in pair_ratios.values()), default=0)


def read_memory(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, value = line.split()
            values[key] = value if key == "mode" else float(value)
    return values


memory = read_memory(sys.argv[2])
floor_memory = read_memory(sys.argv[3])


def ratio(top, bottom):
    if any(name not in median for name in top + bottom):
        return None
    return sum(median[n] for n in top) / sum(median[n] for n in bottom)


repetitions = runs[0].get("repetitions", "?") if runs else 0
print()
print("Library figures as ratios to their floors (medians of %s runs of the measured regions' processor time;"
      % repetitions)
print("'paired' measures library and floor alternately in the same iterations (the median of %d processes,"
      % processes)
print("range in brackets), 'separate' divides the medians of their own benchmarks; the verdict goes by")
print("'paired'. A sorted view's sort is timed against one tarvek_natural_cmp per neighbouring pair, and")
print("'about one comparison per entry' counts as met up to 1.5)")
print("%-44s %8s %8s %9s %8s  %s" % ("figure", "n", "paired", "separate", "target",
                                     "verdict (at 200000; the natural sort at both)"))
checks = [
    ("repeated load / floor_parse_walk", "pair/load/random/%d", ["load/random/%d"], ["floor_parse_walk/random/%d"],
     1.3, "≤"),
    ("load / floor_load (with copies)", None, ["load/random/%d"], ["floor_load/random/%d"], 1.3, "≤"),
    ("result_json / (floor_result + hashing)", "pair/result_json/random/%d", ["result_json/random/%d"],
     ["floor_result/random/%d", "hashing/random/%d"], 1.5, "≤"),
    ("natural sort, random / strverscmp sort", "pair/natural_sort/random/%d", ["sort/natural/asc/random/%d"],
     ["floor_strverscmp_sort/random/%d"], 0.5, "≤"),
    ("natural sort, sorted view / one cmp per entry", "pair/sorted_view/sorted/%d",
     ["sort/natural/asc/sorted/%d"], ["floor_adjacent_cmp/sorted/%d"], 1.0, "≈"),
]
# Figures whose target holds at both sizes; the others are judged at 200000.
BOTH_SIZES = {"natural sort, random / strverscmp sort"}
for n in (20000, 200000):
    for label, pair, top, bottom, target, how in checks:
        paired = pair_ratio.get(pair % n) if pair else None
        separate = ratio([t % n for t in top], [b % n for b in bottom])
        if paired is None and separate is None:
            continue
        value = paired if paired is not None else separate
        if n != 200000 and label not in BOTH_SIZES:
            verdict = ""
        elif how == "≈":
            verdict = "met" if value <= 1.5 else "MISSED"
        else:
            verdict = "met" if value <= target else "MISSED"
        cells = ["%8.2f" % v if v is not None else "       -" for v in (paired, separate)]
        spread = pair_ratios.get(pair % n, []) if pair else []
        spread = "[%.2f-%.2f]" % (min(spread), max(spread)) if len(spread) > 1 else ""
        print("%-44s %8d %s %9s %7s%-4s %-6s %s" % (label, n, cells[0], cells[1], how, target, verdict, spread))
if "peak_ratio" in memory:
    value = memory["peak_ratio"]
    n = int(memory["items"])
    print("%-44s %8d %8.2f %9s %7s%-4s %s" % ("peak RSS growth / listing text", n, value, "", "≤", 2.0,
                                                "met" if value <= 2.0 else "MISSED"))
    print("%-44s %8d %8.2f" % ("  load phase's peak / listing text", n, memory["load_peak_ratio"]))
    print("%-44s %8d %8.2f" % ("  result phase's peak / listing text", n, memory["result_phase_peak_ratio"]))
    print("%-44s %8d %8.2f" % ("  kept after the load / listing text", n, memory["kept_after_load_ratio"]))
    value = memory["kept_after_small_listing_ratio"]
    print("%-44s %8d %8.2f %9s %7s%-4s %s" % ("left after a one-item listing / listing text", n, value, "", "≤", 0.5,
                                                "met" if value <= 0.5 else "MISSED"))
if "peak_ratio" in floor_memory:
    print("%-44s %8d %8.2f" % ("  load floor's own peak / listing text", int(floor_memory["items"]),
                               floor_memory["peak_ratio"]))
print("(listing text: %d bytes, result document: %d bytes)" % (memory.get("listing_bytes", 0),
                                                                memory.get("result_bytes", 0)))

if fresh_ratios:
    print()
    print("Every sort right after a fresh load of the random listing, as ratios of its time to baselines measured")
    print("in the same iterations (median of %d processes, range in brackets): std::stable_sort with the same"
          % processes)
    print("comparison over the entries copied out compactly, the natural sort after its own fresh load, and for")
    print("the natural sort the strverscmp sort; targets at most 0.5, 1.1 and 0.5")
    print("%-22s %8s %9s %22s %22s %22s" % ("sort", "n", "sort ms", "/ stable sort", "/ natural sort",
                                           "/ strverscmp sort"))
    missed = 0
    for n in (20000, 200000):
        for key in ("natural", "bytewise", "size", "mtime"):
            for direction in ("asc", "desc"):
                name = "fresh/sort/%s/%s/random/%d" % (key, direction, n)
                if name not in fresh_ms:
                    continue
                cells = []
                for counter, target in (("ratio_stable", 0.5), ("ratio_natural", 1.1), ("ratio_strverscmp", 0.5)):
                    values = fresh_ratios.get((name, counter))
                    if not values:
                        cells.append("%22s" % "-")
                        continue
                    value = statistics.median(values)
                    verdict = "met" if value <= target else "MISSED"
                    missed += value > target
                    spread = "[%.2f-%.2f]" % (min(values), max(values)) if len(values) > 1 else ""
                    cells.append("%5.2f %-6s %-11s" % (value, verdict, spread))
                print("%-22s %8d %9.2f %s" % ("%s %s" % (key, direction), n, statistics.median(fresh_ms[name]),
                                              " ".join(cells)))
    print("every fresh sort target met" if missed == 0 else "%d fresh sort targets MISSED" % missed)

best = {}
with open(sys.argv[1]) as f:
    for run in json.load(f)["benchmarks"]:
        if run["run_name"].startswith("scale/") and "best_ns_per_unit" in run and "aggregate_name" not in run:
            name = run["run_name"].replace("/iterations:7", "").replace("/repeats:1", "").replace("/manual_time", "")
            best[name] = run["best_ns_per_unit"]
if best:
    print()
    print("Cost per unit, best of 7 calls in one process (ns per byte of a load, per presented item otherwise;")
    print("the sort per item and log2 of the count); the verdict asks at most 1.5x at 200000 what 20000 costs")
    print("%-30s %10s %10s %8s  %s" % ("figure", "20000", "200000", "ratio", "verdict"))
    for label in ("load", "first_count", "natural_sort", "result_json"):
        small, large = best.get("scale/%s/random/20000" % label), best.get("scale/%s/random/200000" % label)
        if small is None or large is None:
            continue
        growth = large / small
        print("%-30s %10.2f %10.2f %8.2f  %s" % (label, small, large, growth, "met" if growth <= 1.5 else "MISSED"))

print()
print("Every order, as ratios (load and first count to floor_load; sorts to the strverscmp sort of the same "
      "names; result to its floor plus hashing)")
print("%-30s %8s %9s %9s %9s" % ("figure", "n", "random", "sorted", "reversed"))
rows = [("load", ["load/%s/%d"], ["floor_load/%s/%d"]),
        ("first count (view rebuild)", ["first_count/%s/%d"], ["floor_load/%s/%d"]),
        ("result_json", ["result_json/%s/%d"], ["floor_result/%s/%d", "hashing/%s/%d"]),
        ("item_id over the view", ["item_id/%s/%d"], ["floor_load/%s/%d"])]
for key in ("natural", "bytewise", "size", "mtime"):
    for direction in ("asc", "desc"):
        rows.append(("sort %s %s" % (key, direction), ["sort/%s/%s/%%s/%%d" % (key, direction)],
                     ["floor_strverscmp_sort/%s/%d"]))
rows.append(("one cmp per entry", ["floor_adjacent_cmp/%s/%d"], ["floor_strverscmp_sort/%s/%d"]))
for n in (20000, 200000):
    for label, top, bottom in rows:
        values = [ratio([t % (order, n) for t in top], [b % (order, n) for b in bottom])
                  for order in ("random", "sorted", "reversed")]
        if all(value is None for value in values):
            continue
        cells = ["%9.3f" % value if value is not None else "        -" for value in values]
        print("%-30s %8d %s" % (label, n, " ".join(cells)))
EOF
