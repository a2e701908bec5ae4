#!/usr/bin/env bash
# verify_unit.sh SYSTEMD_ANALYZE UNIT RELAY: checks the relay's unit with systemd-analyze.
# `verify` reports unknown keys and bad values as warnings and still exits 0, so any word it
# says fails the check. The unit names /usr/bin/brallo-relay, which exists only once the
# package is installed; a copy pointing at the built relay is checked instead.
set -euo pipefail
analyze=$1 unit=$2 relay=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
grep -q '^ExecStart=/usr/bin/brallo-relay ' "$unit" || {
    echo "the unit does not start /usr/bin/brallo-relay" >&2
    exit 1
}
sed "s|^ExecStart=/usr/bin/brallo-relay |ExecStart=$relay |" "$unit" >"$scratch/brallo-relay.service"

out=$("$analyze" verify "$scratch/brallo-relay.service" 2>&1) || { echo "$out"; exit 1; }
if [ -n "$out" ]; then
    echo "systemd-analyze verify objects:"
    echo "$out"
    exit 1
fi

# What the unit promises: its own user, a records folder, restarts, no capabilities.
for line in DynamicUser=yes StateDirectory=brallo-relay Restart=on-failure \
            NoNewPrivileges=yes ProtectSystem=strict 'CapabilityBoundingSet=$'; do
    grep -q "^$line" "$unit" || { echo "the unit lacks $line" >&2; exit 1; }
done
grep -q -- '--record %S/brallo-relay' "$unit" || { echo "the relay does not record" >&2; exit 1; }

# systemd rates the exposure from 0 (locked down) to 10; keep it under 2.
"$analyze" security --offline=yes --threshold=20 "$scratch/brallo-relay.service" >"$scratch/rating" 2>&1 || {
    tail -n 30 "$scratch/rating"
    echo "the unit's exposure is above 2.0" >&2
    exit 1
}
tail -n 1 "$scratch/rating"
echo "the unit verifies"
