#!/bin/sh
# Checks testenv.sh ($1) with the test program $2 (hangingprogram.cpp): a run
# that passes or fails keeps its status; one that hangs past Z8_TEST_HANG_S is
# ended within seconds, fails, and prints the stacks of the test's threads
# and child process and the test it was in.
set -u
# As ctest runs it from a bare environment.
[ -n "${PATH:-}" ] || PATH=/usr/local/bin:/usr/bin:/bin
export PATH
wrapper=$1
program=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- the wrapper's output:"
  cat "$out"
  exit 1
}

Z8_TEST_HANG_S=60 "$wrapper" "$program" --gtest_filter=Wrapped.Passes >"$out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "a passing run ended with status $rc"
Z8_TEST_HANG_S=60 "$wrapper" "$program" --gtest_filter=Wrapped.Fails >"$out" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "a failing run ended with status $rc, not the test program's 1"

start=$(date +%s)
Z8_TEST_HANG_S=10 "$wrapper" "$program" --gtest_filter=Wrapped.Hangs >"$out" 2>&1
rc=$?
took=$(($(date +%s) - start))
[ "$rc" -ne 0 ] || fail "a hanging run ended with status 0"
# The bound, and the stacks of two processes on a loaded machine; the bound
# leaves a loaded machine time to start the program and reach the test.
[ "$took" -lt 120 ] || fail "a hanging run bounded at 10 s took $took s"
grep -q "ran past Z8_TEST_HANG_S=10 s" "$out" || fail "no word of the bound"
grep -q "last step: running Wrapped.Hangs" "$out" || fail "the test it was in is not named"
[ "$(grep -c '^--- process ' "$out")" -ge 2 ] || fail "not the stacks of the test and of its child"
grep -q "^Thread 2 " "$out" || fail "not every thread's stack"
grep -q "WaitsForGood" "$out" || fail "the stacks do not reach the test's own code"
grep -q "FAILED: the test hung" "$out" || fail "the run does not say it failed for hanging"
echo "testenv.sh: the passing and failing runs kept their status; the hanging one ended after $took s with the stacks"
