#!/usr/bin/env bash
# Tests tools/wine: a program's own failure is passed on, not retried; Wine's failure to start is retried once, and
# said so; a signal to the wrapper, or a kill of it, leaves no program running.
#   WrapperTest.sh TOOLS_WINE WRAPPER_PROBE_EXE
set -u
wrapper=$1 probe=$2
readonly patience_polls=100 poll_seconds=0.1
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

starts() { [ -e "$1" ] && wc -l <"$1" || echo 0; }

# Processes of the probe that are alive, zombies not counted, found by the start file that only they name.
live_probes() {
  local pid
  for pid in $(pgrep -f "WrapperProbe.exe $1"); do
    [[ $(ps -o stat= -p "$pid" 2>/dev/null) == Z* ]] || echo "$pid"
  done
}

# Polls until the command succeeds; false when it never does.
eventually() {
  for _ in $(seq "$patience_polls"); do
    "$@" && return 0
    sleep "$poll_seconds"
  done
  return 1
}

# A program that fails at once: its status is passed on and it runs once. A crash ends it with the low byte of the
# exception's code, 0xC0000005.
for how in abort crash 5; do
  "$wrapper" "$probe" "fails-$how" "$how" 2>"errors-$how"
  status=$?
  case $how in
    abort) expected=3 ;;
    crash) expected=5 ;;
    *) expected=$how ;;
  esac
  [ "$status" -eq "$expected" ] || fail "$how: status $status, not $expected"
  [ "$(starts "fails-$how")" -eq 1 ] || fail "$how: started $(starts "fails-$how") times"
  grep -q "once more" "errors-$how" && fail "$how: retried: $(cat "errors-$how")"
done

# Wine's own failure to start is tried once more, and the retry is logged.
"$wrapper" "$work/no such program.exe" 2>errors-missing
status=$?
[ "$status" -ne 0 ] || fail "a missing program: status 0"
[ "$(grep -c "starting it once more" errors-missing)" -eq 1 ] || fail "a missing program: $(cat errors-missing)"

# A signal to the wrapper reaches the program and is waited for; a kill of the wrapper takes the program along.
for signal in TERM INT HUP KILL; do
  file=waits-$signal
  # A background command would start with SIGINT ignored.
  env --default-signal=INT "$wrapper" "$probe" "$file" wait 2>/dev/null &
  wrapped=$!
  eventually test -e "$file" || fail "$signal: the program did not start"
  [ -n "$(live_probes "$file")" ] || fail "$signal: no program to end"
  kill -"$signal" "$wrapped"
  wait "$wrapped"
  eventually test -z "$(live_probes "$file")" || fail "$signal: the program still runs: $(live_probes "$file")"
  for pid in $(live_probes "$file"); do kill -KILL "$pid"; done
done

[ "$failures" -eq 0 ] && echo "passed"
exit $((failures != 0))
