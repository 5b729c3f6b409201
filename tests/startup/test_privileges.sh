#!/usr/bin/env bash
# A copy of the program with cap_sys_rawio+ep, run by an unprivileged user with a plugin of that
# user's own on QT_PLUGIN_PATH: the plugin is not loaded, and the running panel holds no
# capability and cannot regain one. Without the capability the same plugin is loaded (the probe
# works), with no capability either. Needs root, to set the capability and to switch users.
#   test_privileges.sh PANEL PLUGIN_DIR
set -euo pipefail
panel=$1
plugins=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: this test needs root (to set a file capability and run as another user)"
    exit 77
fi
command -v setcap >/dev/null || { echo "FAIL: setcap is missing (package libcap2-bin)"; exit 1; }

user=65534 # nobody
dir=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT
chmod 755 "$dir"
cp "$panel" "$dir/trainer-panel"
cp -r "$plugins" "$dir/plugins"
mkdir "$dir/out" "$dir/run"
chown "$user" "$dir/out" "$dir/run"
chmod 700 "$dir/run"
chmod -R a+rX "$dir/trainer-panel" "$dir/plugins"

# Starts the copy as the user with the probe plugin asked for; $pid is the panel's process.
start_as_user() {
    env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$dir/run" \
        QT_PLUGIN_PATH="$dir/plugins" QT_QPA_GENERIC_PLUGINS=trainerprobe \
        TRAINER_PROBE_OUT="$dir/out/probe" \
        setpriv --reuid="$user" --regid="$user" --clear-groups "$dir/trainer-panel" "$@" \
        2>"$dir/err" &
    pid=$!
}
# Waits up to 10 s for the trace to hold the Load's two writes (Qt is up, its plugins loaded).
wait_for_load() {
    for _ in $(seq 100); do
        [ -f "$1" ] && [ "$(wc -l <"$1")" -ge 2 ] && return 0
        kill -0 "$pid" 2>/dev/null || { echo "FAIL: the panel ended:"; cat "$dir/err"; exit 1; }
        sleep 0.1
    done
    echo "FAIL: no Load in the trace after 10 s"
    cat "$dir/err"
    exit 1
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; }
field() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$pid/status"; }

# The probe works: without the capability, the user's plugin is loaded.
start_as_user --trace="$dir/out/plain"
wait_for_load "$dir/out/plain"
for _ in $(seq 50); do [ -s "$dir/out/probe" ] && break; sleep 0.1; done
grep -qx loaded "$dir/out/probe" || { echo "FAIL: the probe plugin never loads"; exit 1; }
grep -q "CapEff:	0000000000000000" "$dir/out/probe" || { echo "FAIL: probe:"; cat "$dir/out/probe"; exit 1; }
stop
rm -f "$dir/out/probe"

setcap cap_sys_rawio+ep "$dir/trainer-panel"
getcap "$dir/trainer-panel" | grep -q cap_sys_rawio || { echo "FAIL: setcap did not take"; exit 1; }

# Started with the capability, the program writes only where its user may.
set +e
env -i QT_QPA_PLATFORM=offscreen TRAINER_LANG=en setpriv --reuid="$user" --regid="$user" \
    --clear-groups "$dir/trainer-panel" --trace=/root/trace 2>"$dir/err"
status=$?
set -e
expected="trainer-panel: --trace=/root/trace: the user who started the program (uid $user) may not write there, and a program started with privileges writes only where its user may"
[ "$status" -eq 2 ] && [ "$(cat "$dir/err")" = "$expected" ] ||
    { echo "FAIL: the privileged start wrote where its user may not ($status):"; cat "$dir/err"; exit 1; }

# With the capability: the panel runs, the plugin is not loaded, and nothing is left to the process.
start_as_user --trace="$dir/out/capable"
wait_for_load "$dir/out/capable"
for f in CapInh CapPrm CapEff CapAmb; do
    [ "$(field $f)" = 0000000000000000 ] || { echo "FAIL: $f is $(field $f)"; exit 1; }
done
[ "$(field NoNewPrivs)" = 1 ] || { echo "FAIL: no_new_privs is not set"; exit 1; }
[ ! -e "$dir/out/probe" ] || { echo "FAIL: the user's plugin ran in the privileged panel:"; cat "$dir/out/probe"; exit 1; }
stop
echo "privileges: the plugin is not loaded, the panel runs with no capability: ok"
