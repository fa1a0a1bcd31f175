#!/usr/bin/env bash
# The main job in one command, on a fresh Debian 12 machine:
#
#   bash scripts/demo.sh
#
# installs what is needed, builds the two service programs, lays out a server
# tree and a client tree (portable installations) in a demo directory with
# generated test keys and free loopback ports, starts qx_trasko_srvs and
# qx_trasko_clns (over TLS), drops a few sample files into the client's
# outgoing directory, waits until they have arrived at the server, shows
# where they landed and where the logs are, and stops both programs.
#
# QX_DEMO_DIR chooses the demo directory (default: a new one below /tmp); it
# is kept afterwards for inspection. QX_BUILD_DIR chooses the build
# directory (default: build/demo).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

say() { printf '\n== %s\n' "$*"; }
fail() { printf 'demo: %s\n' "$*" >&2; exit 1; }

say "Set-up"
bash scripts/setup.sh

say "Build"
build="${QX_BUILD_DIR:-$root/build/demo}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target qx_trasko_srvs qx_trasko_clns >/dev/null
echo "built: $build/service_server/qx_trasko_srvs, $build/service_client/qx_trasko_clns"

# Each program runs once per machine (a named lock), so nothing else may be
# running one of them now.
for program in qx_trasko_srvs qx_trasko_clns; do
  if pgrep -x "$program" >/dev/null; then
    fail "$program is running already (pid $(pgrep -x "$program" | tr '\n' ' ')); stop it first"
  fi
done

say "Trees"
demo="${QX_DEMO_DIR:-$(mktemp -d /tmp/relaydock_demo.XXXXXX)}"
mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
srv_tree="$demo/server"
cln_tree="$demo/client"
cmake --install "$build" --prefix "$srv_tree" --component qx_trasko_srvs >/dev/null
cmake --install "$build" --prefix "$cln_tree" --component qx_trasko_clns >/dev/null
# One CA for both trees: the server's certificate is issued to
# "srv.zq.qarvenix", the client's to "cln.zq.qarvenix".
bash scripts/add_test_keys.sh "$srv_tree" "$demo/keys"
bash scripts/add_test_keys.sh "$cln_tree" "$demo/keys"

# Two loopback ports that are free now.
read -r port ssl_port < <(python3 - <<'EOF'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
EOF
)
srv_conf="$srv_tree/share/qarvenix/common/qx_trasko_srvs.xml"
cln_conf="$cln_tree/share/qarvenix/common/qx_trasko_clns.xml"
sed -i -e "s#<port>[0-9]*</port>#<port>$port</port>#" \
       -e "s#<ssl_port>[0-9]*</ssl_port>#<ssl_port>$ssl_port</ssl_port>#" "$srv_conf"
sed -i -e "s#<server_port>[0-9]*</server_port>#<server_port>$ssl_port</server_port>#" \
       -e "s#<use_ssl>[a-z]*</use_ssl>#<use_ssl>true</use_ssl>#" "$cln_conf"
echo "server tree: $srv_tree (plain port $port, TLS port $ssl_port)"
echo "client tree: $cln_tree (sends to 127.0.0.1:$ssl_port over TLS)"

srv_log="$srv_tree/var/log/qarvenix/qx_trasko_srvs/qx_trasko_srvs.000.log"
cln_log="$cln_tree/var/log/qarvenix/qx_trasko_clns/qx_trasko_clns.000.log"
in_dir="$srv_tree/share/qarvenix/qx_trasko_w/srv_in"
srv_backups="$srv_tree/share/qarvenix/qx_trasko_w/srv_backups"
out_dir="$cln_tree/share/qarvenix/qx_trasko_w/cln_out"
cln_backups="$cln_tree/share/qarvenix/qx_trasko_w/cln_backups"

srv_pid=""
cln_pid=""
# Stops what this script started, by process id.
stop_programs() {
  local pid
  for pid in "$cln_pid" "$srv_pid"; do
    [ -n "$pid" ] || continue
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  cln_pid=""
  srv_pid=""
}
trap stop_programs EXIT

# wait_for SECONDS PID COMMAND...: runs COMMAND until it succeeds; fails when
# SECONDS pass or the program PID ends first.
wait_for() {
  local seconds="$1" pid="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

say "Start"
"$srv_tree/bin/qx_trasko_srvs" >"$demo/server.console" 2>&1 &
srv_pid=$!
wait_for 30 "$srv_pid" grep -q "TCP (SSL) Server has been started. port: $ssl_port" "$srv_log" \
  || { cat "$demo/server.console" >&2; fail "the server did not start"; }
echo "qx_trasko_srvs runs (pid $srv_pid)"

"$cln_tree/bin/qx_trasko_clns" >"$demo/client.console" 2>&1 &
cln_pid=$!
wait_for 30 "$cln_pid" grep -q "Scanner of files has been started." "$cln_log" \
  || { cat "$demo/client.console" >&2; fail "the client did not start"; }
echo "qx_trasko_clns runs (pid $cln_pid)"

say "Sample files"
samples="$demo/samples"
rm -rf "$samples"
mkdir -p "$samples/reports/2024" "$samples/images"
echo "Hello from the relaydock tool demo." >"$samples/hello.txt"
printf 'month,files\njanuary,12\nfebruary,7\n' >"$samples/reports/2024/summary.csv"
head -c 1048576 /dev/urandom >"$samples/images/random.bin"
# Staged beside the outgoing directory and moved in whole, so the client
# never lists a half-written file.
mkdir -p "$out_dir"
cp -r "$samples" "$demo/staging"
for entry in "$demo/staging"/*; do
  mv "$entry" "$out_dir/"
done
rmdir "$demo/staging"
(cd "$samples" && find . -type f | sed 's#^\./#  #' | sort)

say "Waiting for the files at the server"
all_arrived() {
  local file
  while IFS= read -r file; do
    cmp -s "$samples/$file" "$in_dir/$file" || return 1
    [ ! -e "$out_dir/$file" ] || return 1
  done < <(cd "$samples" && find . -type f | sed 's#^\./##')
}
wait_for 60 "$cln_pid" all_arrived \
  || { tail -n 20 "$cln_log" >&2; fail "the files did not arrive within 60 s"; }
echo "every file arrived byte for byte and left the outgoing directory"

say "Where they landed"
echo "server incoming directory: $in_dir"
(cd "$in_dir" && find . -type f -printf '  %P (%s bytes)\n' | sort)
echo "client backups of the sent files: $cln_backups"
(cd "$cln_backups" && find . -type f -printf '  %P\n' | sort)
echo "server backups of replaced files: $srv_backups (empty: nothing was replaced)"

say "Logs"
echo "server log:     $srv_log"
echo "client log:     $cln_log"
echo "console output: $demo/server.console, $demo/client.console"

say "Stop"
stop_programs
grep -q "Finish of Logging..." "$srv_log" && echo "qx_trasko_srvs ended"
grep -q "Finish of Logging..." "$cln_log" && echo "qx_trasko_clns ended"
echo
echo "The demo directory stays for inspection: $demo (remove it with: rm -rf $demo)"
