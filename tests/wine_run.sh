#!/usr/bin/env bash
# Runs a Windows program under wine, and runs it once more when wine itself failed to start it: on a
# loaded machine wine's start now and then fails (cut off from its server, a DLL it could not load),
# and that says nothing of the program. A failure of the program itself is never run again.
#
#   wine_run.sh WINE PROGRAM [ARGUMENT]...
#
# A start-up failure is told by what wine prints and by the program's silence: a status other than 0,
# nothing on standard output, and on standard error a line of wine's own (wine client error:...,
# wine: could not / cannot / failed to ..., or its report that the memory it sets up at start was
# taken, "err:virtual:... wine: failed to map ..."; that one needs WINEDEBUG to keep err+virtual).
# A crash of the program ("wine: Unhandled page fault") is the program's failure. Both attempts are
# reported on standard error.
#
# The program's standard output and error are gathered and passed on when it ends. A terminal is
# handed on as it is, since a console's test needs one, and such a run is not tried twice.
set -u
wine=$1
shift
if [ -t 1 ] || [ -t 2 ]; then
    exec "$wine" "$@"
fi
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The first line of standard error that is wine's own report of a failed start, if any.
startup_failure() {
    grep -m1 -E "^wine client error:|^wine: (could not|cannot|failed to|__wine_main)|^err:virtual:[a-z_]+ wine: failed to map |wine server seems to be running, but I cannot connect|the wine server failed to run|is a (32|64)-bit installation" \
        "$dir/err"
}

for attempt in 1 2; do
    status=0
    "$wine" "$@" >"$dir/out" 2>"$dir/err" || status=$?
    line=
    if [ "$status" -ne 0 ] && [ ! -s "$dir/out" ]; then line=$(startup_failure); fi
    [ -n "$line" ] || break
    if [ "$attempt" -eq 1 ]; then
        echo "wine_run: wine failed to start the program (status $status: $line); starting it once more" >&2
    else
        echo "wine_run: wine failed to start the program a second time (status $status: $line)" >&2
    fi
done
cat "$dir/out"
cat "$dir/err" >&2
exit "$status"
