# Sourced by the shell tests: a scratch folder and the background processes they start, both
# cleaned up on exit, a fail that ends the test, and the one reader of the relay's first log line.
scratch=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# The port in a relay log's "listening on ADDR port P ..." line (after the line's time, if any);
# nothing while the line is not there yet.
listening_port() {
    sed -n 's/^\(\S* \)\{0,1\}listening on .* port \([0-9][0-9]*\).*/\2/p' "$1" | head -n 1
}
