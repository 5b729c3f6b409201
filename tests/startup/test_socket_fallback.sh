#!/usr/bin/env bash
# Without XDG_RUNTIME_DIR the board's socket lies in /tmp/trainer-panel-UID, where another user
# may have been first. The real panel and the real trainer-board-run of a user (a uid that no
# account uses) meet a folder that uid 65534 made there with a socket that greets whoever comes:
# each refuses in one line naming the folder and its owner, and the other user is sent nothing.
# With the folder gone, the same two find each other. Needs root, to be both users.
#   test_socket_fallback.sh PANEL PLUGIN_DIR FAIL_TIMER_LIBRARY
set -euo pipefail
panel=$1
build=$(cd "$(dirname "$panel")/.." && pwd)
board_run=$build/supervisor/trainer-board-run
port_user=$build/tests/port_user
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: this test needs root (to run as two other users)"
    exit 77
fi
python=/usr/bin/python3 # the system one: a user's own (pyenv) may be closed to others
[ -x "$python" ] || { echo "FAIL: $python is missing (package python3)"; exit 1; }
victim=64999
attacker=65534
folder=/tmp/trainer-panel-$victim
work=$(mktemp -d)
chmod 755 "$work"
mkdir "$work/attacker"
chown "$attacker" "$work/attacker"
# The programs, where the other uids may run them: the build tree may lie in a folder of root's
# alone (a clone in a mktemp -d folder).
mkdir "$work/bin"
cp "$panel" "$board_run" "$port_user" "$work/bin/"
chmod 755 "$work/bin" "$work/bin/"*
panel=$work/bin/$(basename "$panel")
board_run=$work/bin/$(basename "$board_run")
port_user=$work/bin/$(basename "$port_user")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    touch "$work/attacker/stop" 2>/dev/null || true
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work" "$folder" "/tmp/runtime-$victim"
}
trap cleanup EXIT
rm -rf "$folder" # a uid no account uses: nothing of anyone's
fail() { echo "FAIL: $*"; exit 1; }
# (Started in the background without this function, so that $! is the program itself: setpriv
# and env each become the program they run.)
as() { local uid=$1; shift; setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"; }
# Up to 30 s: a panel started beside the whole test suite and the sanitizer builds may be slow.
wait_for() { for _ in $(seq 600); do eval "$1" && return 0; sleep 0.05; done; return 1; }

# The other user's trap: the folder, and a socket in it that welcomes and counts what it is sent.
setpriv --reuid="$attacker" --regid="$attacker" --clear-groups "$python" - "$folder" "$work/attacker" <<'PY' &
import os, select, socket, sys
folder, out = sys.argv[1], sys.argv[2]
os.mkdir(folder, 0o755)
listener = socket.socket(socket.AF_UNIX)
listener.bind(folder + "/board")
os.chmod(folder + "/board", 0o777)
listener.listen(16)
open(out + "/ready", "w").close()
connections, received, open_ones = 0, 0, []
while not os.path.exists(out + "/stop"):
    ready, _, _ = select.select([listener] + open_ones, [], [], 0.05)
    for s in ready:
        if s is listener:
            c, _ = listener.accept()
            c.send(b"B")
            connections += 1
            open_ones.append(c)
        else:
            data = s.recv(4096)
            received += len(data)
            if not data:
                open_ones.remove(s)
with open(out + "/given", "w") as f:
    f.write(f"{connections} {received}\n")
PY
pids+=($!)
wait_for '[ -e "$work/attacker/ready" ]' || fail "the other user's socket did not start"

victim_env=(env -i PATH=/usr/bin:/bin HOME=/ QT_QPA_PLATFORM=offscreen TRAINER_LANG=en)
owner_line="$folder belongs to user nobody (uid $attacker), not to this user (uid $victim)"

# The user's panel: its board is not shared, and it says why.
setpriv --reuid="$victim" --regid="$victim" --clear-groups "${victim_env[@]}" "$panel" --board-only \
    2>"$work/panel-err" &
panel_pid=$!
pids+=($panel_pid)
wait_for 'grep -q "^trainer-panel: " "$work/panel-err"' ||
    fail "the panel said nothing in 30 s; its stderr: $(cat "$work/panel-err")"
expected="trainer-panel: the board is not shared: $owner_line (the board's folder must be yours and closed to others: remove it, or set XDG_RUNTIME_DIR to a private folder of yours)"
[ "$(grep '^trainer-panel: ' "$work/panel-err")" = "$expected" ] ||
    { echo "FAIL: the panel said:"; cat "$work/panel-err"; exit 1; }

# The user's program: nothing reaches the other user's socket, and it says why.
as "$victim" "${victim_env[@]}" "$board_run" "$port_user" noboard >"$work/out" 2>"$work/err"
grep -qx "open -1 No such device" "$work/out" || { echo "FAIL: the program opened:"; cat "$work/out"; exit 1; }
expected="trainer-board-run: $owner_line: nothing is sent to a board there (the folder must be yours and closed to others: remove it, or set XDG_RUNTIME_DIR to a private folder of yours, and start trainer-panel again)"
[ "$(cat "$work/err")" = "$expected" ] || { echo "FAIL: the program said:"; cat "$work/err"; exit 1; }

touch "$work/attacker/stop"
wait_for '[ -e "$work/attacker/given" ]' || fail "the other user's socket did not report"
[ "$(cat "$work/attacker/given")" = "0 0" ] || fail "the other user was given (connections, bytes): $(cat "$work/attacker/given")"
kill "$panel_pid"
wait "$panel_pid" 2>/dev/null || true
echo "ok: another user's folder is refused by the panel and by the program"

# Without the trap the same user's panel and program meet in the folder the panel makes.
rm -rf "$folder"
setpriv --reuid="$victim" --regid="$victim" --clear-groups "${victim_env[@]}" "$panel" --board-only \
    2>"$work/panel-err" &
panel_pid=$!
pids+=($panel_pid)
wait_for '[ -S "$folder/board" ]' || { echo "FAIL: no socket:"; cat "$work/panel-err"; exit 1; }
[ "$(stat -c '%u %a' "$folder")" = "$victim 700" ] || fail "the folder is $(stat -c '%u %a' "$folder")"
as "$victim" "${victim_env[@]}" "$board_run" "$port_user" noboard >"$work/out" 2>"$work/err"
grep -q "^open [0-9]" "$work/out" || { echo "FAIL: the program did not reach the board:"; cat "$work/out" "$work/err"; exit 1; }
[ ! -s "$work/err" ] || { echo "FAIL: the program said:"; cat "$work/err"; exit 1; }
echo "ok: the user's own folder serves the user's program"
