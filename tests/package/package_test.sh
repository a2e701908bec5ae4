#!/usr/bin/env bash
# package_test.sh BUILD_DIR: builds the Debian package of BUILD_DIR with cpack, checks its
# dependencies and contents, unpacks it into a scratch root with dpkg-deb and plays from there:
# two bots finish a short match on the unpacked relay, and the unpacked launcher opens the game
# on the unpacked data folder (its "main loop" line means the map and pictures loaded).
set -euo pipefail
build=$1
. "$(dirname "$0")/../support/script.sh"

echo "== cpack -G DEB"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >cpack.log 2>&1) || {
    cat "$scratch/cpack.log"
    fail "cpack did not build the package"
}
debs=("$scratch"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

# dpkg-shlibdeps names the libraries the programs link; a package without them installs on a
# machine where the game cannot start.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libsdl2-2.0-0 libsdl2-net-2.0-0 liburing2 libssl3 zlib1g libc6 libstdc++6; do
    grep -q "\b$needed\b" <<<"$depends" || fail "the package does not depend on $needed"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/brallo usr/bin/brallo-relay usr/bin/brallo-bot usr/bin/brallo-mapgen usr/bin/brallo-view \
            usr/bin/brallo-play usr/share/brallo/l.bmp usr/share/brallo/r.bmp \
            usr/share/brallo/winner.bmp usr/share/brallo/loser.bmp \
            usr/lib/systemd/system/brallo-relay.service usr/share/doc/brallo/deploy.md; do
    [ -e "$root/$file" ] || fail "the package lacks /$file"
done
# The browser pages always; their WebAssembly module when this build made it (-DBRALLO_WEB=ON).
web_files="watch.html list.html watch.js"
[ -f "$build/data/web/brallo-watch.wasm" ] && web_files="$web_files brallo-watch.js brallo-watch.wasm"
for file in $web_files; do
    [ -e "$root/usr/share/brallo/web/$file" ] || fail "the package lacks /usr/share/brallo/web/$file"
done
maps=0
for text in "$root"/usr/share/brallo/maps/*.txt; do
    name=${text%.txt}
    for picture in "$name.fg.bmp" "$name.p2.bmp" "$name.p5.bmp"; do
        [ -f "$picture" ] || fail "the package has $(basename "$text") but not $(basename "$picture")"
    done
    maps=$((maps + 1))
done
[ $maps -ge 1 ] || fail "the package holds no maps"
echo "== the package holds $maps maps"

bin=$root/usr/bin
data=$root/usr/share/brallo
# The installed map tool passes the installed maps.
"$bin/brallo-mapgen" --check "$data"/maps/*.txt >"$scratch/check.log" || {
    cat "$scratch/check.log"
    fail "the installed maps do not pass the installed map tool"
}

# Starts the unpacked relay for `$1` players on a free port; sets relay_port.
start_relay() {
    : >"$scratch/relay.log"
    "$bin/brallo-relay" --bind 127.0.0.1 --port 0 --players "$1" --seed 7 2>>"$scratch/relay.log" &
    pids+=($!)
    relay_port=""
    for _ in $(seq 100); do
        relay_port=$(listening_port "$scratch/relay.log")
        [ -n "$relay_port" ] && return 0
        sleep 0.1
    done
    cat "$scratch/relay.log"
    fail "the unpacked relay did not start"
}

echo "== a match of two bots on the unpacked relay"
start_relay 2
# From a folder that is not the data folder, with the installed one named.
(cd "$scratch" && "$bin/brallo-bot" --ai --ticks 300 --data "$data" "127.0.0.1:$relay_port" >bot0.out 2>bot0.err) &
bot0=$!
(cd "$scratch" && "$bin/brallo-bot" --ai --ticks 300 --data "$data" "127.0.0.1:$relay_port" >bot1.out 2>bot1.err) &
bot1=$!
pids+=($bot0 $bot1)
wait $bot0 || { cat "$scratch/bot0.err"; fail "the first bot failed"; }
wait $bot1 || { cat "$scratch/bot1.err"; fail "the second bot failed"; }
for out in bot0.out bot1.out; do
    grep -q '^summary ticks 300 ' "$scratch/$out" || { cat "$scratch/$out"; fail "$out: no 300 ticks"; }
done
cat "$scratch/bot0.out"

# A relay that simulates its matches reads the maps itself: started from / without --data it
# must find the installed data folder, and play its own computer player against a bot.
if [[ $("$bin/brallo-relay" --help 2>/dev/null) == *"--fill-bots-after "* ]]; then
    echo "== the unpacked relay finds the installed maps by itself"
    printf 'mode m\nmap tower\nwinPoints 3\ngoldList {purpleBall}\nsilverList {fireBall}\n' >"$scratch/tower.tev"
    : >"$scratch/relay.log"
    (cd / && exec "$bin/brallo-relay" --bind 127.0.0.1 --port 0 --players 2 --fill-bots-after 0 \
        --config "$scratch/tower.tev") 2>>"$scratch/relay.log" &
    pids+=($!)
    relay_port=""
    for _ in $(seq 100); do
        relay_port=$(listening_port "$scratch/relay.log")
        [ -n "$relay_port" ] && break
        sleep 0.1
    done
    [ -n "$relay_port" ] || { cat "$scratch/relay.log"; fail "the relay did not start without --data"; }
    "$bin/brallo-bot" --ai --ticks 100 --data "$data" "127.0.0.1:$relay_port" >"$scratch/bot3.out" 2>"$scratch/bot3.err" ||
        { cat "$scratch/bot3.err" "$scratch/relay.log"; fail "no match against the relay's own player"; }
    grep -q '^summary ticks 100 ' "$scratch/bot3.out" || fail "the match against the relay's player did not last"
    grep -q 'map tower' "$scratch/relay.log" || { cat "$scratch/relay.log"; fail "the relay did not play tower"; }
else
    echo "== (this relay plays no computer players of its own: no check of its data folder)"
fi

echo "== the unpacked launcher opens the game on the unpacked data folder"
start_relay 2
(cd "$scratch" && "$bin/brallo-bot" --ai --ticks 100000 --data "$data" "127.0.0.1:$relay_port" >/dev/null 2>bot2.err) &
pids+=($!)
# The dummy video driver needs no display; the game still loads every picture of the map.
(cd / && SDL_VIDEODRIVER=dummy exec "$bin/brallo-play" "127.0.0.1:$relay_port") >"$scratch/client.log" 2>&1 &
client=$!
pids+=($client)
for _ in $(seq 100); do
    grep -q '^main loop' "$scratch/client.log" && break
    kill -0 $client 2>/dev/null || break
    sleep 0.1
done
grep -q '^main loop' "$scratch/client.log" || { cat "$scratch/client.log"; fail "the installed game did not start"; }
echo "== the installed game reached its main loop"
