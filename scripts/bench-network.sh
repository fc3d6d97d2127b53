#!/usr/bin/env bash
# Times listing a folder of network storage with the command-line host against the bare protocol
# listing of the same folder, on loopback, in the same run, and counts the requests each sends.
#
#   bench-network.sh
#
# SFTP: `tarvek browse --json sftp://...` against OpenSSH's `sftp -b` running `ls -l` on the same folder,
# both through a real sshd that the script starts on 127.0.0.1 (a free port, keys and configuration in a
# temporary folder) and stops at the end. Target: tarvek within 1.5x the bare listing. The SFTP server
# (OpenSSH's sftp-server, the program internal-sftp is built from, so that it can log every request)
# shows that the requests grow only by READDIR batches of about 100 entries: no request per entry (a
# link alone costs one).
#
# BENCH_NETWORK_FILES files in the folder (default 20000), BENCH_NETWORK_ROUNDS measured runs of each
# (default 5, after one unmeasured run of each; the median counts).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

files=${BENCH_NETWORK_FILES:-20000}
rounds=${BENCH_NETWORK_ROUNDS:-5}

cmake -S . -B build-bench-network -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEK_WERROR=ON -DTARVEK_BUILD_TESTS=OFF \
    -DTARVEK_BUILD_FUZZ=OFF -DTARVEK_BUILD_BENCH=OFF -DTARVEK_BUILD_MPV=OFF >/dev/null
cmake --build build-bench-network -j 2 --target tarvek_cli >/dev/null
tarvek=$PWD/build-bench-network/tarvek

work=$(mktemp -d)
sshd_pid=
cleanup() {
    if [ -n "$sshd_pid" ]; then
        kill "$sshd_pid" 2>/dev/null || true
        wait "$sshd_pid" 2>/dev/null || true
    fi
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs "$@" with its output thrown away; prints the wall time in milliseconds.
time_ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

# Times the command "$@" $rounds times after one unmeasured run; prints the median in milliseconds.
median_ms() {
    "$@" >/dev/null 2>&1
    for _ in $(seq "$rounds"); do time_ms "$@"; done | median
}

# --- SFTP -------------------------------------------------------------------------------------------

folder="$work/media/Season"
mkdir -p "$folder"
(cd "$folder" && seq -f 'Show S01E%06g.mkv' 1 "$files" | xargs -d '\n' touch)

home="$work/home"
mkdir -p "$home/.ssh" "$work/sshd"
chmod 700 "$home/.ssh"
[ "$(id -u)" -ne 0 ] || [ -d /run/sshd ] || mkdir -p -m 0755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/sshd/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$home/.ssh/id_ed25519"
cp "$home/.ssh/id_ed25519.pub" "$work/sshd/authorized_keys"
user=$(id -un)

# A free port: one that nothing answers on; sshd ends at once when another takes it first, and the
# next is tried.
port=
for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
    cat >"$work/sshd/sshd_config" <<EOF
Port $candidate
ListenAddress 127.0.0.1
HostKey $work/sshd/host_ed25519
PidFile none
AuthorizedKeysFile $work/sshd/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UseDNS no
LogLevel INFO
Subsystem sftp /usr/lib/openssh/sftp-server -e -l DEBUG1 2>>$work/sshd/requests
EOF
    /usr/sbin/sshd -D -e -f "$work/sshd/sshd_config" 2>"$work/sshd/log" &
    sshd_pid=$!
    # Ready when it answers with its banner; gone when the port was taken.
    for _ in $(seq 500); do
        if ! kill -0 "$sshd_pid" 2>/dev/null; then break; fi
        if banner=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$candidate && head -c 8 <&3" 2>/dev/null) &&
            [ "$banner" = "SSH-2.0-" ]; then
            port=$candidate
            break
        fi
        sleep 0.02
    done
    [ -z "$port" ] || break
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=
done
[ -n "$port" ] || { echo "bench-network: sshd did not start" >&2; cat "$work/sshd/log" >&2; exit 1; }
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/sshd/host_ed25519.pub")" >"$home/.ssh/known_hosts"

url="sftp://$user@127.0.0.1:$port$folder"
openssh_ls() {
    echo "ls -l $folder" | sftp -q -F /dev/null -b - -P "$port" -i "$home/.ssh/id_ed25519" \
        -o "UserKnownHostsFile=$home/.ssh/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o StrictHostKeyChecking=yes -o BatchMode=yes -o IdentitiesOnly=yes "$user@127.0.0.1"
}
tarvek_json() { env -u SSH_AUTH_SOCK HOME="$home" "$tarvek" browse --json "$url"; }

# Both must work before they are timed.
count=$(openssh_ls | grep -c 'Show S01E' || true)
[ "$count" -eq "$files" ] || { echo "bench-network: sftp listed $count of $files files" >&2; exit 1; }
count=$(tarvek_json | grep -c '"name": "Show S01E' || true)
[ "$count" -eq "$files" ] || { echo "bench-network: tarvek listed $count of $files files" >&2; exit 1; }

# The requests of one run of each, from the SFTP server's log.
requests() {
    local before after
    : >"$work/sshd/requests"
    "$@" >/dev/null 2>&1
    after=$(cat "$work/sshd/requests")
    printf 'READDIR %s, stat/lstat %s, others %s' "$(grep -Ec '^debug1: request [0-9]+: readdir ' <<<"$after" || true)" \
        "$(grep -Ec '^(stat|lstat) name ' <<<"$after" || true)" \
        "$(grep -Ec '^(opendir|closedir|realpath|open|close|users-groups-by-id) ' <<<"$after" || true)"
}
bare_requests=$(requests openssh_ls)
tarvek_requests=$(requests tarvek_json)

bare=$(median_ms openssh_ls)
ours=$(median_ms tarvek_json)
ratio=$(awk -v a="$ours" -v b="$bare" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "SFTP, a folder of $files files on 127.0.0.1, median of $rounds runs:"
printf '  %-44s %6s ms   requests: %s\n' "sftp -b (ls -l)" "$bare" "$bare_requests"
printf '  %-44s %6s ms   requests: %s\n' "tarvek browse --json" "$ours" "$tarvek_requests"
echo "  ratio to sftp -b: ${ratio}x (target: 1.5x at most)"
