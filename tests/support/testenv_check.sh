#!/bin/sh
# Checks testenv.sh ($1) with the test program $2 (hangingprogram.cpp): a run
# that passes or fails keeps its status; one that hangs past Z8_TEST_HANG_S is
# ended within seconds, fails, and prints the stacks of the test's threads
# and child processes and the test it was in. Given the test's ctest timeout,
# the bound follows it, and a run whose stacks never come (a gdb that does not
# return) still ends before that timeout.
set -u
# As ctest runs it from a bare environment.
[ -n "${PATH:-}" ] || PATH=/usr/local/bin:/usr/bin:/bin
export PATH
wrapper=$1
program=$2
out=$(mktemp)
bin=$(mktemp -d)
trap 'rm -rf "$out" "$bin"' EXIT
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
[ "$(grep -c '^--- process ' "$out")" -ge 3 ] || fail "not the stacks of the test and of its children"
grep -q "^Thread 2 " "$out" || fail "not every thread's stack"
grep -q "WaitsForGood" "$out" || fail "the stacks do not reach the test's own code"
grep -q "FAILED: the test hung" "$out" || fail "the run does not say it failed for hanging"

# The bound follows the timeout: 60 s leave the stacks 10 s and the end 5 s.
unset Z8_TEST_HANG_S
"$wrapper" --timeout=60 "$program" --gtest_filter=Wrapped.TellsItsBound >"$out" 2>&1 ||
  fail "the run that tells its bound failed"
grep -q "the run's bound: 45$" "$out" || fail "a timeout of 60 s did not give the run a bound of 45 s"
# One set by hand shortens it, and never lengthens it past the timeout.
Z8_TEST_HANG_S=20 "$wrapper" --timeout=60 "$program" --gtest_filter=Wrapped.TellsItsBound >"$out" 2>&1
grep -q "the run's bound: 20$" "$out" || fail "a bound set by hand below the timeout's was not kept"
Z8_TEST_HANG_S=1000 "$wrapper" --timeout=60 "$program" --gtest_filter=Wrapped.TellsItsBound >"$out" 2>&1
grep -q "the run's bound: 45$" "$out" || fail "a bound set by hand past the timeout was kept"

# A hanging run whose stacks never come: every gdb waits for good. The bound
# and the stacks together end before the timeout all the same.
printf '#!/bin/sh\nexec sleep 600\n' >"$bin/gdb"
chmod +x "$bin/gdb"
start=$(date +%s)
PATH="$bin:$PATH" "$wrapper" --timeout=60 "$program" --gtest_filter=Wrapped.Hangs >"$out" 2>&1
rc=$?
stalled=$(($(date +%s) - start))
[ "$rc" -ne 0 ] || fail "a hanging run with a timeout ended with status 0"
grep -q "ran past Z8_TEST_HANG_S=45 s" "$out" || fail "the bound did not follow the timeout of 60 s"
[ "$stalled" -lt 60 ] || fail "a run given a timeout of 60 s ended after $stalled s, its stacks never coming"
grep -q "FAILED: the test hung" "$out" || fail "the stalled run does not say it failed for hanging"
echo "testenv.sh: the passing and failing runs kept their status; the hanging one ended after $took s with the stacks;"
echo "given a timeout of 60 s the bound was 45 s, and a run whose gdb never returned ended after $stalled s"
