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
# WebDAV: `tarvek browse --json http://...` against one `curl` PROPFIND of depth 1 (the same request
# body) on the same folder, both through nginx with its WebDAV module, which the script starts on
# 127.0.0.1 (a free port, configuration and logs in the temporary folder) and stops at the end. Target:
# tarvek within 1.5x the bare listing. nginx's access log shows one PROPFIND for the folder of
# 20,000 files, as for a folder of 10.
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
nginx_pid=
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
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

# Starts a server on a free port of 127.0.0.1 and sets `port`: `$1 PORT` writes its configuration and
# starts it in the background, its process id in the variable named $3; `$2 PORT` tells when it serves.
# A server ends at once when another takes the port first, and the next port is tried. False when
# none started.
start_on_free_port() {
    local start=$1 ready=$2 pid_variable=$3 candidate
    port=
    for _ in $(seq 20); do
        candidate=$((20000 + RANDOM % 40000))
        if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
        "$start" "$candidate"
        for _ in $(seq 500); do
            if ! kill -0 "${!pid_variable}" 2>/dev/null; then break; fi
            if "$ready" "$candidate"; then
                port=$candidate
                return 0
            fi
            sleep 0.02
        done
        kill "${!pid_variable}" 2>/dev/null || true
        wait "${!pid_variable}" 2>/dev/null || true
        printf -v "$pid_variable" ''
    done
    return 1
}

# sshd on port $1, with its process id in sshd_pid; ready when it answers with its banner.
start_sshd() {
    cat >"$work/sshd/sshd_config" <<EOF
Port $1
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
}
sshd_answers() {
    local banner
    banner=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1 && head -c 8 <&3" 2>/dev/null) && [ "$banner" = "SSH-2.0-" ]
}
start_on_free_port start_sshd sshd_answers sshd_pid ||
    { echo "bench-network: sshd did not start" >&2; cat "$work/sshd/log" >&2; exit 1; }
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

# --- WebDAV -----------------------------------------------------------------------------------------

small="$work/media/Small"
mkdir -p "$small"
(cd "$small" && seq -f 'Show S01E%02g.mkv' 1 10 | xargs -d '\n' touch)
mkdir -p "$work/nginx/temp"
# nginx on port $1, with its process id in nginx_pid; ready when it takes a connection.
start_nginx() {
    cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
events { worker_connections 64; }
http {
  log_format requests '\$request_method \$request_uri \$status';
  access_log $work/nginx/requests requests;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen 127.0.0.1:$1;
    root $work;
    location / { dav_ext_methods PROPFIND OPTIONS; }
  }
}
EOF
    nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>>"$work/nginx/error.log" &
    nginx_pid=$!
}
nginx_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
start_on_free_port start_nginx nginx_answers nginx_pid ||
    { echo "bench-network: nginx did not start" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

dav_url="http://127.0.0.1:$port/media/Season/"
small_url="http://127.0.0.1:$port/media/Small/"
propfind_body='<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/></D:prop></D:propfind>'
curl_propfind() {
    curl -sS --noproxy '*' -X PROPFIND -H 'Depth: 1' -H 'Content-Type: application/xml; charset=utf-8' \
        --data-binary "$propfind_body" "${1:-$dav_url}"
}
tarvek_dav_json() { env -u http_proxy HOME="$home" "$tarvek" browse --json "${1:-$dav_url}"; }

# Both must work before they are timed.
count=$(curl_propfind | grep -o '<D:href>/media/Season/Show' | wc -l)
[ "$count" -eq "$files" ] || { echo "bench-network: curl listed $count of $files files" >&2; exit 1; }
count=$(tarvek_dav_json | grep -c '"name": "Show S01E' || true)
[ "$count" -eq "$files" ] || { echo "bench-network: tarvek listed $count of $files files over WebDAV" >&2; exit 1; }

# The requests of one run, from nginx's access log (which it writes once it has answered).
dav_requests() {
    : >"$work/nginx/requests"
    "$@" >/dev/null 2>&1
    for _ in $(seq 100); do [ -s "$work/nginx/requests" ] && break; sleep 0.02; done
    printf 'PROPFIND %s, others %s' "$(grep -c '^PROPFIND ' "$work/nginx/requests" || true)" \
        "$(grep -vc '^PROPFIND ' "$work/nginx/requests" || true)"
}
bare_requests=$(dav_requests curl_propfind)
tarvek_requests=$(dav_requests tarvek_dav_json)
small_requests=$(dav_requests tarvek_dav_json "$small_url")

bare=$(median_ms curl_propfind)
ours=$(median_ms tarvek_dav_json)
# The same folder listed locally: what browse costs besides reaching the folder.
local_ms=$(median_ms env HOME="$home" "$tarvek" browse --json "$folder")
ratio=$(awk -v a="$ours" -v b="$bare" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "WebDAV (nginx), a folder of $files files on 127.0.0.1, median of $rounds runs:"
printf '  %-44s %6s ms   requests: %s\n' "curl PROPFIND (Depth: 1)" "$bare" "$bare_requests"
printf '  %-44s %6s ms   requests: %s\n' "tarvek browse --json" "$ours" "$tarvek_requests"
printf '  %-44s %6s      requests: %s\n' "tarvek browse --json, a folder of 10 files" "" "$small_requests"
printf '  %-44s %6s ms\n' "tarvek browse --json, the folder locally" "$local_ms"
echo "  ratio to curl: ${ratio}x (target: 1.5x at most)"
