#!/usr/bin/env bash
# wine_run.sh with a stand-in for wine that fails as wine does when it cannot start a program, or as a
# program does: only wine's own start-up failures get a second run, and each one is reported.
#
#   wine_run_test.sh WINE_RUN
set -euo pipefail
wine_run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-in: its first runs do what FAILING says (one word per run), the later ones succeed.
cat >"$work/wine" <<'STANDIN'
#!/usr/bin/env bash
runs=$(($(cat "$RUNS" 2>/dev/null || echo 0) + 1))
echo "$runs" >"$RUNS"
read -r -a plan <<<"$FAILING"
case "${plan[$((runs - 1))]:-ok}" in
    server) echo "wine client error:0: recvmsg: Connection reset by peer" >&2; exit 1 ;;
    kernel32) echo "wine: could not load kernel32.dll, status c0000135" >&2; exit 1 ;;
    memory) echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2; exit 1 ;;
    crash) echo "wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001000" >&2; exit 5 ;;
    test) echo "[  FAILED  ] 1 test"; echo "wine client error:0: in the program's own output" >&2; exit 1 ;;
    silent) exit 1 ;;
    ok) echo "ran $*"; exit 0 ;;
esac
STANDIN
chmod +x "$work/wine"

# FAILING, then the expected status, number of runs, standard output and number of reports.
cases=(
    "|0|1|ran a.exe x|0"
    "server|0|2|ran a.exe x|1"
    "kernel32|0|2|ran a.exe x|1"
    "memory|0|2|ran a.exe x|1"
    "memory memory|1|2||2"
    "server kernel32|1|2||2"
    "crash|5|1||0"
    "test|1|1|[  FAILED  ] 1 test|0"
    "silent|1|1||0"
)
for c in "${cases[@]}"; do
    IFS='|' read -r failing status runs output reports <<<"$c"
    rm -f "$work/runs"
    got_status=0
    RUNS=$work/runs FAILING=$failing bash "$wine_run" "$work/wine" a.exe x >"$work/out" 2>"$work/err" </dev/null || got_status=$?
    got_reports=$(grep -c '^wine_run: wine failed to start the program' "$work/err" || true)
    if [ "$got_status" != "$status" ] || [ "$(cat "$work/runs")" != "$runs" ] || [ "$(cat "$work/out")" != "$output" ] ||
        [ "$got_reports" != "$reports" ]; then
        echo "wine_run: '$failing': status $got_status, $(cat "$work/runs") runs, $got_reports reports; expected status $status, $runs runs, $reports reports, output '$output'; output:" >&2
        cat "$work/out" "$work/err" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "wine_run: passed"
