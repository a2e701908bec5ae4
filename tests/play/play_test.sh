#!/usr/bin/env bash
# play_test.sh SOURCE_DIR BUILD_DIR: drives ./play of SOURCE_DIR on the build BUILD_DIR.
set -uo pipefail
src=$1
export BRALLO_BUILD_DIR=$2
unset DISPLAY
. "$(dirname "$0")/../support/script.sh"
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# A port nothing listens on: bound and closed again at once.
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

echo "== refused command lines: status 2 and the reason"
# Each case: the arguments, then a text the error line must contain.
cases=(
    "--host --bots 1|--bots does not apply to --host"
    "--host --players 3 --bots 2|--bots does not apply to --host"
    "--join 127.0.0.1 --map tower|--map does not apply to --join: the relay you join chooses the map"
    "--join --map tower|--map does not apply to --join: the relay you join chooses the map"
    "--join 127.0.0.1 --players 3|--players does not apply to --join"
    "--join 127.0.0.1 --bots 1|--bots does not apply to --join"
    "--join 127.0.0.1 --port 5|give the port as --join HOST:PORT"
    "--host --join 127.0.0.1|--host and --join exclude each other"
    "--join 127.0.0.1 --host|--host and --join exclude each other"
    "--map nosuch|there is no map \"nosuch\"; there are: "
    "--map CMakeLists|there is no map \"CMakeLists\""
    "--map ../maps/map1|--map takes a map name"
    "--players 2 --bots 2|leaves no place for you"
    "--port 70000|--port must be at most 65535"
)
for c in "${cases[@]}"; do
    read -r -a args <<<"${c%%|*}"
    want=${c#*|}
    out=$("$src/play" "${args[@]}" 2>&1)
    rc=$?
    [ $rc -eq 2 ] || fail "./play ${args[*]}: status $rc, not 2 ($out)"
    grep -qF -- "$want" <<<"$out" || fail "./play ${args[*]}: \"$out\" does not say \"$want\""
done
# Only map texts are offered.
out=$("$src/play" --map nosuch 2>&1)
grep -q CMakeLists <<<"$out" && fail "CMakeLists is offered as a map: $out"
for name in map1 tower canyon; do
    grep -qw "$name" <<<"$out" || fail "the map $name is not offered: $out"
done

echo "== --join to a closed port fails at once"
start=$(date +%s%N)
out=$("$src/play" --join "127.0.0.1:$closed_port" 2>&1)
rc=$?
ms=$((($(date +%s%N) - start) / 1000000))
[ $rc -ne 0 ] || fail "--join to a closed port succeeded"
grep -q "nothing answers at 127.0.0.1:$closed_port" <<<"$out" || fail "--join to a closed port says: $out"
[ $ms -lt 3000 ] || fail "--join to a closed port took $ms ms"
echo "   ($ms ms: $out)"

echo "== --host shows the relay's log while it runs"
"$src/play" --host --port 0 >"$scratch/host.out" 2>"$scratch/host.err" &
host=$!
pids+=($host)
port=""
for _ in $(seq 600); do
    port=$(sed -n 's/^== relay for 2 players listening on port \([0-9]*\).*/\1/p' "$scratch/host.out")
    [ -n "$port" ] && break
    kill -0 $host 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    fail "./play --host did not print its port: $(cat "$scratch/host.out" "$scratch/host.err")"
else
    for _ in $(seq 50); do grep -q "enter: .*:$port" "$scratch/host.out" && break; sleep 0.1; done
    grep -q "enter: .*:$port" "$scratch/host.out" || fail "--host does not print the address to give"
    for i in 0 1; do
        "$BRALLO_BUILD_DIR/bin/brallo-bot" --idle --ticks 20 --data "$BRALLO_BUILD_DIR/data" \
            "127.0.0.1:$port" >/dev/null 2>&1 &
        pids+=($!)
    done
    seen=no
    for _ in $(seq 100); do
        grep -q '^relay: \(\S* \)\{0,1\}match [0-9]* started' "$scratch/host.err" && { seen=yes; break; }
        sleep 0.1
    done
    [ $seen = yes ] || fail "the host does not see the match start: $(cat "$scratch/host.err")"
    kill -0 $host 2>/dev/null || fail "./play --host ended by itself"
    relay_pid=$(pgrep -P $host -f brallo-relay | head -n 1)
    kill -TERM $host
    wait $host
    if [ -n "$relay_pid" ] && kill -0 "$relay_pid" 2>/dev/null; then
        fail "the relay outlived ./play --host"
    fi
fi

echo "== --join without an address finds the relay of --host on this machine and joins it"
# A UDP port of this test's own, so that no other relay on the machine answers.
export BRALLO_DISCOVERY_PORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 0)); print(s.getsockname()[1])')
out=$("$src/play" --join 2>&1)
rc=$?
[ $rc -eq 1 ] || fail "--join with no relay to find: status $rc, not 1 ($out)"
grep -q "no relay answered within 1 s on UDP port $BRALLO_DISCOVERY_PORT" <<<"$out" ||
    fail "--join with no relay to find says: $out"
"$src/play" --host --port 0 >"$scratch/lan-host.out" 2>"$scratch/lan-host.err" &
host=$!
pids+=($host)
port=""
for _ in $(seq 600); do
    port=$(sed -n 's/^== relay for 2 players listening on port \([0-9]*\).*/\1/p' "$scratch/lan-host.out")
    [ -n "$port" ] && break
    kill -0 $host 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    fail "./play --host did not print its port: $(cat "$scratch/lan-host.out" "$scratch/lan-host.err")"
else
    for _ in $(seq 100); do
        grep -q "announced on the LAN: .*UDP port $BRALLO_DISCOVERY_PORT" "$scratch/lan-host.err" && break
        sleep 0.1
    done
    grep -q "announced on the LAN: .*UDP port $BRALLO_DISCOVERY_PORT" "$scratch/lan-host.err" ||
        fail "the host's relay is not announced: $(cat "$scratch/lan-host.err")"
    # The other seat, so that the match starts.
    "$BRALLO_BUILD_DIR/bin/brallo-bot" --idle --ticks 2000 --data "$BRALLO_BUILD_DIR/data" \
        "127.0.0.1:$port" >/dev/null 2>&1 &
    pids+=($!)
    "$src/play" --join >"$scratch/join.out" 2>"$scratch/join.err"
    rc=$?
    [ $rc -eq 0 ] || fail "./play --join: status $rc: $(cat "$scratch/join.out" "$scratch/join.err")"
    grep -q "^== joining [0-9.]*:$port$" "$scratch/join.out" ||
        fail "./play --join did not join the host's relay: $(cat "$scratch/join.out")"
    grep -q "^found [0-9.]*:$port \"" "$scratch/join.err" ||
        fail "./play --join does not show what it found: $(cat "$scratch/join.err")"
    grep -q "screenshot of the match" "$scratch/join.out" ||
        fail "./play --join did not play: $(cat "$scratch/join.out" "$scratch/join.err")"
    grep -q '^relay: \(\S* \)\{0,1\}match [0-9]* started' "$scratch/lan-host.err" ||
        fail "the host's relay did not start the match: $(cat "$scratch/lan-host.err")"
    kill -TERM $host
    wait $host
fi
unset BRALLO_DISCOVERY_PORT

echo "== the local relay takes 11112, or a free port when it is taken"
# Hold 11112 (or find it held already): ./play must then take another port and say so.
python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("0.0.0.0", 11112)); s.listen()
except OSError:
    pass
open(sys.argv[1], "w").close()
time.sleep(60)' "$scratch/held" &
holder=$!
pids+=($holder)
# A loaded machine may take seconds to start Python: wait until the port is held.
for _ in $(seq 300); do [ -e "$scratch/held" ] && break; sleep 0.1; done
[ -e "$scratch/held" ] || fail "the port holder did not start"
"$src/play" --players 2 --bots 1 >"$scratch/local.out" 2>"$scratch/local.err"
rc=$?
kill $holder 2>/dev/null
[ $rc -eq 0 ] || fail "./play with 11112 taken: status $rc: $(cat "$scratch/local.out" "$scratch/local.err")"
grep -q "port 11112 is taken" "$scratch/local.out" || fail "no word about 11112 being taken: $(cat "$scratch/local.out")"
grep -q "relay on 127.0.0.1:[0-9]*" "$scratch/local.out" || fail "the local relay's address is not printed"
grep -q "relay on 127.0.0.1:11112" "$scratch/local.out" && fail "the local relay claims the taken port"
# Where the relay plays computer players itself, ./play leaves the bot processes out.
if [[ $("$BRALLO_BUILD_DIR/bin/brallo-relay" --help) == *"--fill-bots-after "* ]]; then
    grep -q "with 1 computer player(s) of its own" "$scratch/local.out" ||
        fail "the relay's own computer players are not used: $(cat "$scratch/local.out")"
fi
grep -q "screenshot of the match" "$scratch/local.out" || fail "no screenshot: $(cat "$scratch/local.out" "$scratch/local.err")"

# With 11112 free (unless someone else on this machine holds it) the relay takes it.
wait $holder 2>/dev/null
if python3 -c 'import socket; s=socket.socket(); s.bind(("0.0.0.0", 11112))' 2>/dev/null; then
    "$src/play" --players 3 --bots 1 >"$scratch/lan.out" 2>"$scratch/lan.err"
    rc=$?
    [ $rc -eq 0 ] || fail "./play --players 3 --bots 1: status $rc: $(cat "$scratch/lan.err")"
    grep -q "they join at .*:11112 (./play --join .*:11112)" "$scratch/lan.out" ||
        fail "the relay waiting for people is not on 11112: $(cat "$scratch/lan.out")"
else
    echo "   (11112 is held by another program here: the free-port case only)"
fi

[ $failures -eq 0 ] && echo "all ./play checks passed"
[ $failures -eq 0 ]
