#!/usr/bin/env bash
# setup_test.sh SOURCE_DIR CMAKE: the package sets and a configure without the test libraries.
set -uo pipefail
src=$1 cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

echo "== the package sets"
play=$("$src/tools/ensure-deps" --list play)
headless=$("$src/tools/ensure-deps" --list headless)
test=$("$src/tools/ensure-deps" --list test)
for p in liburing-dev libsdl2-dev libsdl2-net-dev cmake pkg-config; do
    grep -qw -- "$p" <<<"$play" || fail "the play set lacks $p"
done
for p in libgtest-dev libbenchmark-dev clang; do
    grep -qw -- "$p" <<<"$play" && fail "the play set holds $p, which only the tests need"
    grep -qw -- "$p" <<<"$test" || fail "the test set lacks $p"
done
for p in $play $headless; do
    grep -qw -- "$p" <<<"$test" || fail "the test set lacks $p of the play or headless set"
done
# The table in docs/building.md quotes each set word for word.
listed_set() {
    sed -n "s/^| \`$1\` | \(.*\) | .* |\$/\1/p" "$src/docs/building.md" | tr -d '`'
}
[ "$(listed_set play)" = "$play" ] || fail "docs/building.md play set \"$(listed_set play)\" is not \"$play\""
[ "$(listed_set headless)" = "$headless" ] || fail "docs/building.md headless set is not \"$headless\""
listed_test=$(listed_set test | sed 's/^the two above and //')
[ "$play $headless $listed_test" = "$test" ] || fail "docs/building.md test set is not \"$test\""

echo "== configuring without GoogleTest and Google Benchmark"
if ! "$cmake" -S "$src" -B "$scratch/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$scratch/configure.log" 2>&1; then
    cat "$scratch/configure.log"
    fail "the tree does not configure without the test libraries"
fi
grep -q "GoogleTest not found (Debian: libgtest-dev): no tests" "$scratch/configure.log" ||
    fail "no message that the tests are left out"
grep -q "Google Benchmark not found (Debian: libbenchmark-dev): no benchmarks" "$scratch/configure.log" ||
    fail "no message that the benchmarks are left out"
grep -q '^BRALLO_WERROR:BOOL=OFF$' "$scratch/build/CMakeCache.txt" ||
    fail "-Werror is on by default"
# The programs a player needs are still there; the tests are not.
targets=$("$cmake" --build "$scratch/build" --target help)
for target in brallo brallo-relay brallo-bot brallo-mapgen brallo-data; do
    grep -qw -- "$target" <<<"$targets" || fail "no target $target without the test libraries"
done
grep -q -- 'game-tests' <<<"$targets" && fail "test targets are configured without GoogleTest"
[ "$(grep -c -- '-DBRALLO_WERROR=ON' "$src/test")" -ge 2 ] ||
    fail "./test does not ask for -Werror in both builds"

[ $failures -eq 0 ] && echo "set-up checks passed"
[ $failures -eq 0 ]
