#!/usr/bin/env bash
# agones_test.sh SOURCE_DIR BIN_DIR DATA_DIR: what can be checked of the Agones deployment
# without a cluster. The manifests are well-formed and agree with each other; the relay's
# wrapper, against a stand-in for the SDK sidecar, reports ready once the relay listens, pings
# health while it runs, and asks for shutdown when a real match of two bots has ended.
set -euo pipefail
src=$1 bin=$2 data=$3
. "$(dirname "$0")/../support/script.sh"

echo "== the manifests"
python3 - "$src/deploy/agones" <<'PY'
import sys, yaml
d = sys.argv[1]
load = lambda name: yaml.safe_load(open(f"{d}/{name}"))
fleet, scaler, alloc = load("fleet.yaml"), load("fleetautoscaler.yaml"), load("allocation.yaml")
assert (fleet["apiVersion"], fleet["kind"]) == ("agones.dev/v1", "Fleet"), fleet["kind"]
name = fleet["metadata"]["name"]
gs = fleet["spec"]["template"]["spec"]
port = gs["ports"][0]
container = gs["template"]["spec"]["containers"][0]
args = container["args"]
assert port["protocol"] == "TCP", "the relay speaks TCP"
assert args[args.index("--port") + 1] == str(port["containerPort"]), "--port differs from containerPort"
assert gs["health"]["periodSeconds"] >= 2, "health period shorter than the wrapper's pings"
assert scaler["kind"] == "FleetAutoscaler" and scaler["spec"]["fleetName"] == name
assert alloc["kind"] == "GameServerAllocation"
assert alloc["spec"]["selectors"][0]["matchLabels"]["agones.dev/fleet"] == name
print(f"fleet {name}: port {port['containerPort']}/TCP, args {' '.join(args)}")
PY

echo "== the wrapper against a stand-in SDK"
python3 "$src/tests/deploy/fake_agones_sdk.py" "$scratch/sdk.log" >"$scratch/sdk.port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$scratch/sdk.port" ] && break; sleep 0.1; done
sdk_port=$(head -n 1 "$scratch/sdk.port")
[ -n "$sdk_port" ] || fail "the stand-in SDK did not start"

AGONES_SDK_HTTP_PORT=$sdk_port BRALLO_RELAY=$bin/brallo-relay BRALLO_HEALTH_SECONDS=0.2 \
    "$src/deploy/agones/brallo-relay-agones" --bind 127.0.0.1 --port 0 --players 2 \
    2>"$scratch/wrapper.log" &
wrapper=$!
pids+=($wrapper)
port=""
for _ in $(seq 100); do
    port=$(listening_port "$scratch/wrapper.log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cat "$scratch/wrapper.log"; fail "the relay did not start under the wrapper"; }
for _ in $(seq 50); do grep -q '^/health' "$scratch/sdk.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^/shutdown' "$scratch/sdk.log" && fail "shutdown before any match"

for i in 0 1; do
    "$bin/brallo-bot" --ai --ticks 60 --data "$data" "127.0.0.1:$port" >/dev/null 2>&1 &
    pids+=($!)
done
# The bots leave after 60 ticks; the relay ends the match and the wrapper must then end too.
for _ in $(seq 300); do kill -0 $wrapper 2>/dev/null || break; sleep 0.1; done
kill -0 $wrapper 2>/dev/null && { cat "$scratch/wrapper.log"; fail "the wrapper still runs after the match"; }
wait $wrapper || { cat "$scratch/wrapper.log"; fail "the wrapper failed"; }

cat "$scratch/sdk.log"
paths=$(cut -d' ' -f1 "$scratch/sdk.log")
[ "$(head -n 1 <<<"$paths")" = /ready ] || fail "the first call is not /ready"
[ "$(tail -n 1 <<<"$paths")" = /shutdown ] || fail "the last call is not /shutdown"
[ "$(grep -c '^/ready$' <<<"$paths")" -eq 1 ] || fail "/ready more than once"
grep -q '^/health$' <<<"$paths" || fail "no health ping"
grep -qv '{}' "$scratch/sdk.log" && fail "a call without the empty JSON body"
grep -q ' match .* ended after' "$scratch/wrapper.log" || fail "the relay's log did not pass through"
echo "ready, healthy and shut down after the match"
