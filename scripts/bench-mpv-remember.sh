#!/usr/bin/env bash
# Times the plugin opening a folder of COUNT one-second clips (hard links to one clip made by mpv's own
# encoder) with remembering on against off, in one run, headless and paused, with a state database of
# TOTAL recorded items: the folder's first half played and the next one stopped part way (so that with
# remembering on, mpv starts at that one), and files of other folders for the rest.
#   mpv --script=tarvek.so DIR                                  remembering on (the default)
#   mpv --script=tarvek.so --script-opts=tarvek-remember=no DIR  remembering off
# It prints the medians of the time from mpv's start to a complete playlist, their difference, and the
# median of what the plugin measures itself: the time its remembering took on the thread that opens the
# folder (the folder's items read from tarvek and handed over, the wait for the lookup once the files
# are appended, the entries noted), and the lookup's own time on the state store's thread, which runs
# while the files are appended. Target: at most 5 ms more with remembering on.
#
#   bench-mpv-remember.sh [COUNT [TOTAL]]     (default: 20000 100000)
#
# BENCH_MPV_ROUNDS measured runs of each (default 9, after one unmeasured run of each; alternating).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

count=${1:-20000}
total=${2:-100000}
rounds=${BENCH_MPV_ROUNDS:-9}

cmake -S . -B build-bench-mpv -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEK_WERROR=ON -DTARVEK_BUILD_MPV=ON \
    -DTARVEK_BUILD_TOOLS=OFF -DTARVEK_BUILD_FUZZ=OFF -DTARVEK_BUILD_BENCH=OFF >/dev/null
cmake --build build-bench-mpv -j "$(nproc 2>/dev/null || echo 2)" --target tarvek_mpv tarvek_mpv_timer >/dev/null
timer=$PWD/build-bench-mpv/tests/tarvek_mpv_timer
plugin=$PWD/build-bench-mpv/mpv/tarvek.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
mpv --no-config --really-quiet --ao=null --vo=null -o "$work/clip.mkv" --ovc=mpeg4 \
    av://lavfi:testsrc=size=64x48:rate=10:d=1
dir=$work/folder
"$timer" folder "$dir" "$count" "$work/clip.mkv"
"$timer" state "$dir" "$total"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times configuration $1 (on, off) once: seconds, and the plugin's figures. Both write mpv's log, where
# the timer reads them.
run() {
    case "$1" in
        on) "$timer" time "$work/socket" "$count" "$dir" "--script=$plugin" "--log-file=$work/log" ;;
        off) "$timer" time "$work/socket" "$count" "$dir" "--script=$plugin" "--log-file=$work/log" \
            --script-opts=tarvek-remember=no ;;
    esac
    rm -f "$work/log"
}

run on >/dev/null
run off >/dev/null
: >"$work/on"
: >"$work/off"
for ((i = 0; i < rounds; i++)); do
    run on >>"$work/on"
    run off >>"$work/off"
done
on=$(cut -d' ' -f1 <"$work/on" | median)
off=$(cut -d' ' -f1 <"$work/off" | median)
hook=$(cut -d' ' -f2 <"$work/on" | median)
lookup=$(cut -d' ' -f3 <"$work/on" | median)
echo "bench-mpv-remember: $(mpv --version | head -n 1 | cut -d' ' -f1-2); $count files, $total recorded items;" \
    "$rounds runs of each, alternating, medians"
awk -v on="$on" -v off="$off" -v hook="$hook" -v lookup="$lookup" 'BEGIN {
    printf "  to a complete playlist: remembering on %.3f s, off %.3f s: %+.1f ms (%.3fx)\n", on, off, (on - off) * 1000, on / off
    printf "  the plugin'"'"'s own figures: %.2f ms of its thread for remembering; the lookup %.2f ms on the store'"'"'s thread,\n", hook, lookup
    printf "  while the files were appended\n"
    verdict = hook <= 5 ? "met" : "MISSED"
    printf "bench-mpv-remember: target (at most 5 ms more on the thread that opens the folder) %s\n", verdict
}'
