#!/usr/bin/env bash
# Tests tools/wine: a program's own status is passed on, and a program that has run is not started again whatever it
# writes; all that it writes arrives unchanged, also to a slow reader; Wine's failure to reach its server as it ends is
# tried once more, and said so, while Wine's other messages stay off standard error; a run whose server goes away fails;
# standard input reaches the program; and a signal to the wrapper or to its process group, or a kill of either or of
# the guard, leaves none of the run's programs running.
#   WrapperTest.sh TOOLS_WINE WRAPPER_PROBE_EXE
set -u
wrapper=$1 probe=$2
readonly patience_polls=100 poll_seconds=0.1
readonly no_randomisation=0x0040000 # ADDR_NO_RANDOMIZE in a process's personality
readonly cannot_connect="wine: a wine server seems to be running, but I cannot connect to it."
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
cd "$work" || exit 1

# A tree of the wrapper's own, whose build/wine is a prefix of its own, for the cases that end its server and must not
# end the suite's. The prefix's files are links to the project's but for the registry, which Wine writes; Wine replaces
# a file that it writes, so the project's prefix stays as it is.
tools=$(cd "$(dirname "$wrapper")" && pwd)
tree=$work/tree
mkdir -p "$tree/tools" "$tree/build"
cp "$tools"/wine* "$tree/tools/"
cp -al "$tools/../build/wine/." "$tree/build/wine"
for registry in "$tools"/../build/wine/*.reg; do cp --remove-destination "$registry" "$tree/build/wine/"; done
own_wineserver() { WINEPREFIX=$tree/build/wine wineserver "$@" </dev/null >/dev/null 2>&1; }
# The tree's server works in a folder named for the prefix's device and inode, noted once it runs.
own_server_folder=$(printf 'server-%x-%x' $(stat -c '%d %i' "$tree/build/wine"))
own_server_works_in=
note_own_server() {
  local pid folder
  for pid in $(pgrep -x 'wineserver(32|64)?'); do
    folder=$(readlink "/proc/$pid/cwd")
    [[ $folder == */"$own_server_folder" ]] && own_server_works_in=$folder
  done
}
# Ends the tree's server, with what it runs, and removes the folder that it worked in.
cleanup() {
  own_wineserver --kill
  rm -rf "$own_server_works_in" "$work"
}
trap cleanup EXIT

starts() { [ -e "$1" ] && wc -l <"$1" || echo 0; }

# Processes of the probe that are alive, zombies not counted, found by the start file that only they name. Wine shows a
# program's command line as its own, so the wrapper's processes, whose command lines only hold the probe's, are left out.
live_probes() {
  local pid
  for pid in $(pgrep -f "^[^ ]*WrapperProbe\.exe $1 "); do
    [[ $(ps -o stat= -p "$pid" 2>/dev/null) == Z* ]] || echo "$pid"
  done
}

started_twice() { [ "$(starts "$1")" -eq 2 ]; }
two_run() { [ "$(live_probes "$1" | wc -l)" -eq 2 ]; }
one_runs() { [ "$(live_probes "$1" | wc -l)" -eq 1 ]; }
none_runs() { [ -z "$(live_probes "$1")" ]; }

# Polls until the command succeeds; false when it never does.
eventually() {
  for _ in $(seq "$patience_polls"); do
    "$@" && return 0
    sleep "$poll_seconds"
  done
  return 1
}

# A program that fails at once: its status is passed on, it runs once, and what it says reaches standard error. A crash
# ends it with the low byte of the exception's code, 0xC0000005.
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
  grep -q "^fails-$how started" "errors-$how" || fail "$how: its standard error is lost: $(cat "errors-$how")"
done

# Standard input reaches the program.
echo 7 | "$wrapper" "$probe" reads read 2>/dev/null
status=$?
[ "$status" -eq 7 ] || fail "standard input: status $status, not 7"

# Wine's failure to open a missing program is not one that passes: it is not tried again, and Wine's words arrive.
"$wrapper" "$work/no such program.exe" 2>errors-missing
status=$?
[ "$status" -ne 0 ] || fail "a missing program: status 0"
grep -q "once more" errors-missing && fail "a missing program is retried: $(cat errors-missing)"
grep -q "^wine: failed to open" errors-missing || fail "a missing program: Wine's words are lost: $(cat errors-missing)"

# A program that has run and failed, whose first line is one of Wine's start failures or looks like one of Wine's
# messages, is not started again, and its lines arrive unchanged. Its server, the suite's, stays.
i=0
for said in "$cannot_connect" \
  'err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018' \
  '0024:err:virtual:map_view a line of its own' 'wine: could not load kernel32.dll, status c0000135'; do
  file=says-$((i += 1))
  "$wrapper" "$probe" "$file" says "$said" 2>"errors-$file"
  status=$?
  [ "$status" -eq 1 ] || fail "$file ($said): status $status, not 1"
  [ "$(starts "$file")" -eq 1 ] || fail "$file ($said): started $(starts "$file") times"
  printf '%s\r\n%s started\r\n' "$said" "$file" | cmp -s - "errors-$file" ||
    fail "$file ($said): its standard error is not its own: $(cat -A "errors-$file")"
done

# A reader that takes the program's standard error slowly gets all of it, unchanged, long after the program has ended.
# Past its first 8,000 lines it reads 2,500 lines a second: once the program has ended, the two pipes' 10,000 lines
# (64 KiB each) before it take it four seconds, and a filter that outlived the program by one would have lost a third.
"$wrapper" "$probe" slow lines 20000 2>&1 >/dev/null | {
  n=0
  while IFS= read -r line; do
    printf '%s\n' "$line"
    ((++n < 8000 || n % 250)) || sleep 0.1
  done
} >errors-slow
{ printf 'slow started\r\n' && seq -f 'line %.0f' 20000 | sed 's/$/\r/'; } >expected-slow
cmp -s expected-slow errors-slow || fail "a slow reader got $(wc -l <errors-slow) of 20001 lines, or other lines"

# The first program on a new server starts Wine's services, which hold its standard error for as long as they run. The
# run ends all the same, while they still run; they work in the prefix's Windows folder.
"$tree/tools/wine" "$probe" fresh 0 2>errors-fresh
status=$?
[ "$status" -eq 0 ] || fail "on a new server: status $status: $(cat errors-fresh)"
own_services_run() {
  local pid
  for pid in $(pgrep -x services.exe); do
    [ "$(readlink "/proc/$pid/cwd")" = "$tree/build/wine/drive_c/windows" ] && return 0
  done
  return 1
}
own_services_run || fail "on a new server: the run ended only with Wine's services"
note_own_server

# A Wine that cannot reach its server as it ends: the setarch that the wrapper finds first on PATH stands in front of
# Wine and fails the first $work/spoilt starts as Wine then does, having ended the server; on the tree's own prefix. A
# start that it lets go on is preceded by Wine's virtual-memory error, where WINEDEBUG lets it through, which must not
# reach standard error.
mkdir fake
cat >fake/setarch <<EOF
#!/usr/bin/env bash
[ "\$1" = -R ] && shift
[ "\$*" = true ] && exit 0
# Whether WINEDEBUG shows messages of class \$1 on channel \$2: the last entry that names both, or all, decides.
shows() {
  local entry shown=1
  IFS=, read -ra entries <<<"\${WINEDEBUG-}"
  for entry in "\${entries[@]}"; do
    [[ \$entry =~ ^(err|warn|fixme|trace)?([+-])(.+)\$ ]] || continue
    [[ -z \${BASH_REMATCH[1]} || \${BASH_REMATCH[1]} == "\$1" ]] || continue
    [[ \${BASH_REMATCH[3]} == all || \${BASH_REMATCH[3]} == "\$2" ]] || continue
    [[ \${BASH_REMATCH[2]} == + ]] && shown=1 || shown=0
  done
  ((shown))
}
echo start >>"$work/wine-starts"
if (( \$(wc -l <"$work/wine-starts") <= \$(cat "$work/spoilt") )); then
  wineserver -k </dev/null >/dev/null 2>&1
  echo "$cannot_connect" >&2
  exit 1
fi
! shows err virtual || echo "0024:err:virtual:map_view wine chatter" >&2
/usr/bin/setarch -R true 2>/dev/null && exec /usr/bin/setarch -R "\$@"
exec "\$@"
EOF
chmod +x fake/setarch
for spoilt in 0 1 2; do
  file=spoilt-$spoilt
  echo "$spoilt" >spoilt
  rm -f wine-starts
  PATH=$work/fake:$PATH "$tree/tools/wine" "$probe" "$file" 0 2>"errors-$file"
  status=$?
  said=$(cat "errors-$file")
  case $spoilt in
    0) expected_status=0 expected_starts=1 expected_retries=0 ;;
    1) expected_status=0 expected_starts=2 expected_retries=1 ;;
    2) expected_status=1 expected_starts=2 expected_retries=1 ;;
  esac
  [ "$status" -eq "$expected_status" ] || fail "$file: status $status, not $expected_status: $said"
  [ "$(starts wine-starts)" -eq "$expected_starts" ] || fail "$file: Wine started $(starts wine-starts) times: $said"
  [ "$(grep -c "cannot connect to it.); starting it once more" <<<"$said")" -eq "$expected_retries" ] ||
    fail "$file: the retry is not said $expected_retries times: $said"
  grep -q chatter <<<"$said" && fail "$file: Wine's chatter reaches standard error: $said"
  [ "$(starts "$file")" -eq $((spoilt < 2)) ] || fail "$file: the program ran $(starts "$file") times"
done

# A program whose server is ended while it sleeps is ended by Wine with 0, which the run must not pass on.
"$tree/tools/wine" "$probe" lost sleeps 600 2>errors-lost &
wrapped=$!
eventually one_runs lost || fail "a lost server: the program did not start"
own_wineserver --kill
{ wait "$wrapped"; } 2>/dev/null
status=$?
[ "$status" -eq 1 ] || fail "a lost server: status $status, not 1: $(cat errors-lost)"
grep -q "^tools/wine: Wine's server ended while" errors-lost || fail "a lost server is not said: $(cat errors-lost)"
[ "$(starts lost)" -eq 1 ] || fail "a lost server: the program ran $(starts lost) times"

# A stop of the wrapper, started in a session of its own as a terminal or a runner starts it, by a signal to it alone or
# to its whole process group: the program and the copy of itself that it started end, and a stop by TERM, INT or HUP
# ends the wrapper with 128 + the signal. The program runs with address-space randomisation off where it can be.
setarch -R true 2>/dev/null && randomisation_off=1 || randomisation_off=0
for target in wrapper group; do
  for signal in TERM INT HUP KILL; do
    file=stopped-$signal-$target
    # A background command would start with SIGINT ignored.
    env --default-signal=INT setsid "$wrapper" "$probe" "$file" spawn 2>/dev/null &
    wrapped=$!
    eventually started_twice "$file" || fail "$signal to the $target: the program and its copy did not start"
    eventually two_run "$file" || fail "$signal to the $target: no programs to end"
    for pid in $(live_probes "$file"); do
      personality=$(cat "/proc/$pid/personality" 2>/dev/null) || continue
      (((0x$personality & no_randomisation) != 0)) || ((!randomisation_off)) || {
        fail "$signal to the $target: the program runs with address-space randomisation"
        break
      }
    done
    case $target in
      wrapper) kill -"$signal" "$wrapped" ;;
      group) kill -"$signal" -- "-$wrapped" ;;
    esac
    { wait "$wrapped"; } 2>/dev/null
    status=$?
    expected=$((128 + $(kill -l "$signal")))
    [ "$status" -eq "$expected" ] || fail "$signal to the $target: status $status, not $expected"
    eventually none_runs "$file" || fail "$signal to the $target: still running: $(live_probes "$file")"
    for pid in $(live_probes "$file"); do kill -KILL "$pid"; done
  done
done

# A kill of the guard alone, which leads the program's session, takes the program along.
"$wrapper" "$probe" guard-killed wait 2>/dev/null &
wrapped=$!
eventually one_runs guard-killed || fail "a killed guard: the program did not start"
guard=$(ps -o sid= -p "$(live_probes guard-killed)" | tr -d ' ')
[ -n "$guard" ] && kill -KILL "$guard"
eventually none_runs guard-killed || fail "a killed guard: still running: $(live_probes guard-killed)"
for pid in $(live_probes guard-killed); do kill -KILL "$pid"; done
{ wait "$wrapped"; } 2>/dev/null

[ "$failures" -eq 0 ] && echo "passed"
exit $((failures != 0))
