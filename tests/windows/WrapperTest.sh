#!/usr/bin/env bash
# Tests tools/wine: a program's own status is passed on, and a program that has run is not started again whatever it
# writes; all that it writes arrives unchanged, also to a slow reader; Wine's failure to reach its server as it ends is
# tried once more, and said so, while Wine's other messages stay off standard error; a run whose server goes away fails,
# and one whose server ends on its own only after the program has ended does not, whenever it ends; standard input
# reaches the program, and closed standard descriptors change nothing; a run that cannot make its folder writes
# nothing; and a signal to the wrapper or to its process group, or a kill of either or of the guard, leaves none of the
# run's programs running, and no folder of the run's.
#
# It touches only what it makes: its folder, the processes that work in it, and a prefix and server of its own for the
# cases that end a server. The suite's own prefix and server, which other runs of the suite may use at once, it only
# uses as a program does.
#   WrapperTest.sh TOOLS_WINE WRAPPER_PROBE_EXE
set -u
wrapper=$1 probe=$2
probe_name=${probe##*/} # as the probe's command lines end their first word, after a / or a \
readonly patience_polls=100 poll_seconds=0.1
readonly no_randomisation=0x0040000 # ADDR_NO_RANDOMIZE in a process's personality
readonly cannot_connect="wine: a wine server seems to be running, but I cannot connect to it."
readonly server_stays=3 # what tools/wine starts a server with
readonly longest_run_ms=3000 # what a short run takes at most, where it waits for nothing
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The folder of this run, beside the suite's prefix, so that a prefix of its own can be made of links to that one.
tools=$(cd "$(dirname "$wrapper")" && pwd)
work=$(mktemp -d "$tools/../build/wrapper-test.XXXXXX") && [ -d "$work" ] && cd "$work" || {
  echo "FAILED: no folder of its own under $tools/../build" >&2
  exit 1
}

# A tree of the wrapper's own, whose build/wine is a prefix of its own, for the cases that end its server and must not
# end the suite's. The prefix's files are links to the project's but for the registry, which Wine writes; Wine replaces
# a file that it writes, so the project's prefix stays as it is.
tree=$work/tree
own_prefix=$tree/build/wine
own_wineserver() { WINEPREFIX=$own_prefix wineserver "$@" </dev/null >/dev/null 2>&1; }
# Wine keeps a server's socket in a folder named for the prefix's device and inode: on Debian, under /run/user/UID/wine
# where that folder exists, and otherwise under TMPDIR in the folder that the prefix's file `wineserver` names.
own_server_folder() {
  local root name
  if [ -d "/run/user/$EUID" ]; then
    root=/run/user/$EUID/wine
  else
    IFS= read -r name <"$own_prefix/wineserver" || [ -n "$name" ] || return
    root=${TMPDIR-/tmp}
    [ -z "$root" ] || [[ $root == */ ]] || root+=/
    root+=$name
  fi
  printf '%s/server-%x-%x\n' "$root" $(stat -L -c '%d %i' "$own_prefix")
}
# Ends the tree's server, with what it runs, and removes the folder that it worked in, which only it uses.
cleanup() {
  local folder
  folder=$(own_server_folder 2>/dev/null)
  own_wineserver --kill
  own_wineserver --wait
  [ -z "$folder" ] || rm -rf "$folder"
  rm -rf "$work"
}
trap cleanup EXIT
suite_prefix=$tools/../build/wine
# The suite's other tests make and remove files in the prefix's Temp folder while it is linked: those may be gone by
# the time that they would be linked, and no others.
link_prefix() {
  local line
  cp -al "$suite_prefix/." "$own_prefix" 2>errors-link && return
  while IFS= read -r line; do
    case $line in
      "cp: cannot "*"'$own_prefix/drive_c/users/"*/Temp/*": No such file or directory") ;;
      "cp: cannot "*"'$suite_prefix/./drive_c/users/"*/Temp/*": No such file or directory") ;;
      *) echo "$line" >&2 && return 1 ;;
    esac
  done <errors-link
}
copy_registry() {
  local registry
  for registry in "$suite_prefix"/*.reg; do cp --remove-destination "$registry" "$own_prefix/" || return; done
}
mkdir -p "$tree/tools" "$tree/build" && cp "$tools"/wine* "$tree/tools/" && link_prefix && copy_registry || {
  echo "FAILED: no prefix of its own" >&2
  exit 1
}

starts() { [ -e "$1" ] && wc -l <"$1" || echo 0; }

# The processes that work in a folder, zombies not counted. Those of this run work in folders that only it uses.
processes_in() {
  local proc stat
  for proc in /proc/[0-9]*; do
    [ "$proc/cwd" -ef "$1" ] || continue
    IFS= read -r stat 2>/dev/null <"$proc/stat" || continue
    stat=${stat##*) }
    [[ $stat == Z* ]] || echo "${proc#/proc/}"
  done
}
# Processes of the probe that note their start in the file named, which work in this run's folder. Wine shows a
# program's command line as its own, so the wrapper's processes, whose command lines only hold the probe's, are left out.
live_probes() {
  local pid arguments
  for pid in $(processes_in "$work"); do
    mapfile -d '' -t arguments 2>/dev/null <"/proc/$pid/cmdline" || continue
    [[ ${arguments[0]-} == *[/\\]"$probe_name" && ${arguments[1]-} == "$1" ]] && echo "$pid"
  done
}

started() { [ "$(starts "$1")" -ge 1 ]; }
started_twice() { [ "$(starts "$1")" -eq 2 ]; }
two_run() { [ "$(live_probes "$1" | wc -l)" -eq 2 ]; }
one_runs() { [ "$(live_probes "$1" | wc -l)" -eq 1 ]; }
none_runs() { [ -z "$(live_probes "$1")" ]; }
folder_gone() { [ ! -e "$folder" ]; }

# Polls until the command succeeds; false when it never does.
eventually() {
  for _ in $(seq "$patience_polls"); do
    "$@" && return 0
    sleep "$poll_seconds"
  done
  return 1
}

# A command named NAME that the wrapper finds first on PATH when $work/NAME-bin is put in front: it stands in front of
# setarch, and so of Wine, runs the lines given, and then starts Wine as setarch would.
fake_setarch() {
  mkdir -p "$work/$1-bin"
  {
    printf '%s\n' '#!/usr/bin/env bash' '[ "$1" = -R ] && shift' '[ "$*" = true ] && exit 0'
    cat
    printf '%s\n' '/usr/bin/setarch -R true 2>/dev/null && exec /usr/bin/setarch -R "$@"' 'exec "$@"'
  } >"$work/$1-bin/setarch"
  chmod +x "$work/$1-bin/setarch"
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

# The caller's standard output closed, or both it and standard error: the program's status is still its own, and the run
# ends.
"$wrapper" "$probe" closed-output 7 2>/dev/null >&-
status=$?
[ "$status" -eq 7 ] || fail "standard output closed: status $status, not 7"
timeout -k 5 30 "$wrapper" "$probe" closed-both 7 >&- 2>&-
status=$?
[ "$status" -eq 7 ] || fail "standard output and error closed: status $status, not 7"
[ "$(starts closed-both)" -eq 1 ] || fail "standard output and error closed: started $(starts closed-both) times"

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

# NUL bytes among the first that Wine or the program writes pass unchanged, and nothing is added to them.
fake_setarch nul <<<"printf 'a NUL \\0 in a line\\r\\n' >&2"
PATH=$work/nul-bin:$PATH "$wrapper" "$probe" nul 0 2>errors-nul
status=$?
[ "$status" -eq 0 ] || fail "NUL bytes: status $status: $(cat -A errors-nul)"
printf 'a NUL \0 in a line\r\nnul started\r\n' | cmp -s - errors-nul ||
  fail "NUL bytes: its standard error is not its own: $(cat -A errors-nul)"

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

# A wrapper that cannot make its folder, as TMPDIR names no folder, ends with a message and writes nothing: it runs in a
# root of its own, made here, in which any file that it writes stays to be seen. Root is had in a user namespace of its
# own where the caller is not root.
sealed=$work/sealed
mkdir -p "$sealed"/{usr,dev,proc,project/tools} && cp "$tools"/wine* "$sealed/project/tools/" &&
  touch "$sealed/dev/null" "$sealed/project/a-file" && ln -s /proc/self/fd "$sealed/dev/fd" &&
  ln -s usr/bin "$sealed/bin" && ln -s usr/lib "$sealed/lib" && ln -s usr/lib64 "$sealed/lib64" &&
  ln -s usr/sbin "$sealed/sbin" || fail "no root of its own"
find "$sealed" | sort >sealed-before
namespace=(unshare --mount)
((EUID == 0)) || namespace=(unshare --user --map-root-user --mount)
for tmpdir in /no-such-folder /project/a-file; do
  # The namespace's mounts go with it.
  timeout -k 5 30 "${namespace[@]}" bash -c 'mount --bind /usr "$1/usr" && mount -o remount,bind,ro "$1/usr" &&
    mount --bind /dev/null "$1/dev/null" && mount --rbind /proc "$1/proc" &&
    exec chroot "$1" /usr/bin/env TMPDIR="$2" /project/tools/wine /project/program.exe' - "$sealed" "$tmpdir" \
    2>errors-sealed
  status=$?
  [ "$status" -ne 0 ] || fail "TMPDIR $tmpdir: status 0"
  grep -q "^tools/wine: cannot make a folder for the run in $tmpdir" errors-sealed ||
    fail "TMPDIR $tmpdir: not said: $(cat errors-sealed)"
  find "$sealed" | sort | diff sealed-before - >sealed-written || fail "TMPDIR $tmpdir: written: $(cat sealed-written)"
done

# The first program on a new server starts Wine's services, which hold its standard error for as long as they run. The
# run ends all the same, while they still run; they work in the prefix's Windows folder.
"$tree/tools/wine" "$probe" fresh 0 2>errors-fresh
status=$?
[ "$status" -eq 0 ] || fail "on a new server: status $status: $(cat errors-fresh)"
own_services_run() {
  local pid name
  for pid in $(processes_in "$own_prefix/drive_c/windows"); do
    IFS= read -r name 2>/dev/null <"/proc/$pid/comm" && [ "$name" = services.exe ] && return 0
  done
  return 1
}
own_services_run || fail "on a new server: the run ended only with Wine's services"

# Runs that start around the end of the stay of the server that the run before them left, on the tree's own prefix: each
# reaches its server half a second after its start, as Wine on a busy machine may, so the server that was there at the
# start has ended by then in some. Whichever server the program ran on, it ran to its end, so its status is its own.
fake_setarch late <<<"sleep \"\$(cat '$work/late')\""
echo 0.5 >late
for delay in 2.4 2.6 2.8 3.0 3.2; do
  "$tree/tools/wine" "$probe" "before-$delay" 0 2>/dev/null
  sleep "$delay"
  PATH=$work/late-bin:$PATH "$tree/tools/wine" "$probe" "late-$delay" 7 2>"errors-late-$delay"
  status=$?
  [ "$status" -eq 7 ] || fail "a run $delay s after the last: status $status, not 7: $(cat "errors-late-$delay")"
  [ "$(starts "late-$delay")" -eq 1 ] || fail "a run $delay s after the last: started $(starts "late-$delay") times"
done

# Beside a program of plain Wine, which starts its own server when none runs: one that ends with its last program. The
# wrapper's program reaches that server only after the plain program has ended, and its status is its own.
own_wineserver --kill
own_wineserver --wait
plain_wine=(wine)
[ -x /usr/lib/wine/wine64 ] && plain_wine=(/usr/lib/wine/wine64)
WINEPREFIX=$own_prefix WINEDEBUG=-all "${plain_wine[@]}" "$probe" plain sleeps 1 </dev/null >/dev/null 2>&1 &
plain=$!
eventually started plain || fail "beside plain Wine: its program did not start"
echo 2 >late
PATH=$work/late-bin:$PATH "$tree/tools/wine" "$probe" beside 7 2>errors-beside
status=$?
[ "$status" -eq 7 ] || fail "beside plain Wine: status $status, not 7: $(cat errors-beside)"
[ "$(starts beside)" -eq 1 ] || fail "beside plain Wine: started $(starts beside) times"
wait "$plain" || fail "plain Wine: status $?"

# A wrapper stopped while its program ends, for longer than a server stays: the status is the program's.
mkfifo stopped-input
"$tree/tools/wine" "$probe" stopped read <stopped-input 2>errors-stopped &
wrapped=$!
exec {feed}>stopped-input
if eventually one_runs stopped; then
  kill -STOP "$wrapped"
  echo 7 >&"$feed"
  eventually none_runs stopped || fail "a stopped wrapper: its program did not end"
  sleep $((server_stays + 2))
  kill -CONT "$wrapped"
else
  fail "a stopped wrapper: the program did not start"
fi
exec {feed}>&-
{ wait "$wrapped"; } 2>/dev/null
status=$?
[ "$status" -eq 7 ] || fail "a stopped wrapper: status $status, not 7: $(cat errors-stopped)"

# A Wine that cannot reach its server as it ends: the setarch that the wrapper finds first on PATH stands in front of
# Wine and fails the first $work/spoilt starts as Wine then does, having ended the server; on the tree's own prefix. A
# start that it lets go on is preceded by Wine's virtual-memory error, where WINEDEBUG lets it through, which must not
# reach standard error.
fake_setarch spoilt <<EOF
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
EOF
for spoilt in 0 1 2; do
  file=spoilt-$spoilt
  echo "$spoilt" >spoilt
  rm -f wine-starts
  PATH=$work/spoilt-bin:$PATH "$tree/tools/wine" "$probe" "$file" 0 2>"errors-$file"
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

# A tree of the wrapper's tools whose prefix is a link to the tree's own.
link_tree() { mkdir -p "$1/build" && cp -R "$tree/tools" "$1/" && ln -s "$own_prefix" "$1/build/wine"; }
# Runs a short program through the wrapper given, and sets `status` and `elapsed`, in milliseconds.
timed_run() {
  local start=${EPOCHREALTIME//[^0-9]/}
  "$@"
  status=$?
  elapsed=$(((${EPOCHREALTIME//[^0-9]/} - start) / 1000))
}

# A program whose server is ended while it sleeps is ended by Wine with 0, which the run must not pass on; also where the
# prefix is reached through a symbolic link, which takes no longer than any run.
link_tree "$work/linked" || fail "no link to the prefix"
# The run before is the one that starts the server again, with Wine's services.
"$tree/tools/wine" "$probe" warm-linked 0 2>/dev/null
timed_run "$work/linked/tools/wine" "$probe" linked 7 2>errors-linked
[ "$status" -eq 7 ] || fail "a linked prefix: status $status, not 7: $(cat errors-linked)"
((elapsed < longest_run_ms)) || fail "a linked prefix: a run took $elapsed ms"
for through in tree linked; do
  file=lost-$through
  "$work/$through/tools/wine" "$probe" "$file" sleeps 600 2>"errors-$file" &
  wrapped=$!
  eventually started "$file" || fail "$file: the program did not start"
  own_wineserver --kill
  { wait "$wrapped"; } 2>/dev/null
  status=$?
  [ "$status" -eq 1 ] || fail "$file: status $status, not 1: $(cat "errors-$file")"
  grep -q "^tools/wine: Wine's server ended while" "errors-$file" || fail "$file: not said: $(cat "errors-$file")"
  [ "$(starts "$file")" -eq 1 ] || fail "$file: the program ran $(starts "$file") times"
done

# A hold of the server that cannot be had, as where the holder cannot run, or that ends before it is let go: the run
# says so once, takes no longer, and the program's status is its own.
"$tree/tools/wine" "$probe" warm-unheld 0 2>/dev/null
link_tree "$work/unheld" || fail "no tree for a hold that fails"
for how in none ends; do
  case $how in
    none) holder=('echo "no hold here"' 'cat >/dev/null' 'exit 2') said="no hold here" ;;
    ends) holder=('echo held' 'cat >/dev/null' 'exit 9') said="tools/wine-hold ended with 9 while it held the server" ;;
  esac
  printf '%s\n' '#!/usr/bin/env bash' "${holder[@]}" >"$work/unheld/tools/wine-hold"
  timed_run "$work/unheld/tools/wine" "$probe" "unheld-$how" 7 2>"errors-unheld-$how"
  [ "$status" -eq 7 ] || fail "a hold that $how: status $status, not 7: $(cat "errors-unheld-$how")"
  [ "$(grep -c "^tools/wine: $said; whether the server ended while .* ran is not known" "errors-unheld-$how")" -eq 1 ] ||
    fail "a hold that $how: not said once: $(cat "errors-unheld-$how")"
  ((elapsed < longest_run_ms)) || fail "a hold that $how: a run took $elapsed ms"
done

# The wrapper's folder is named for its process id. A run's own is one with its id that was not there as it started:
# a run that was killed outright may have left one with the id that a later run is given.
declare -A folders_before
note_folders() {
  local folder
  folders_before=()
  while IFS= read -r folder; do folders_before[$folder]=1; done < <(compgen -G "${TMPDIR:-/tmp}/wine.*")
}
new_folders_of() {
  local folder
  while IFS= read -r folder; do
    [ -n "${folders_before[$folder]-}" ] || echo "$folder"
  done < <(compgen -G "${TMPDIR:-/tmp}/wine.$1.*")
}
# Fails, and removes them, should the run whose wrapper had the id given have left folders of its own.
no_folder_stays() {
  local left folder
  left=$(new_folders_of "$2")
  [ -z "$left" ] && return
  fail "$1: its folder stays: $left"
  while IFS= read -r folder; do rm -rf -- "$folder"; done <<<"$left"
}

# A signal to the wrapper's process group as it starts, every millisecond of its first 50, TERM and HUP in turn: the
# run ends with 128 + the signal, says nothing of its own, and leaves no folder of its own under TMPDIR, whose name
# holds its process id. The program sleeps for longer than a run waits to be signalled.
delays=($(seq 0 0.001 0.05))
for i in "${!delays[@]}"; do
  delay=${delays[i]} signal=TERM
  ((i % 2 == 0)) || signal=HUP
  file=early-$signal-$delay
  note_folders
  env --default-signal=INT setsid "$wrapper" "$probe" "$file" sleeps 5 2>"errors-$file" &
  wrapped=$!
  # setsid makes the group as it starts.
  for _ in $(seq "$patience_polls"); do
    IFS= read -r stat 2>/dev/null <"/proc/$wrapped/stat" || break
    stat=${stat##*) }
    read -r _ _ group _ <<<"$stat"
    [ "$group" != "$wrapped" ] || break
    sleep 0.001
  done
  sleep "$delay"
  kill -"$signal" -- "-$wrapped" 2>/dev/null
  { wait "$wrapped"; } 2>/dev/null
  status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "$file: status $status, not $expected"
  # The program writes its line in parts, and may be ended between them.
  grep -Ev "^$file( started)?"$'\r?$' "errors-$file" >stray && fail "$file: said $(cat -A stray)"
  no_folder_stays "$file" "$wrapped"
done

# A signal to the wrapper's process group once mkdir has made the run's folder, but before mkdir has ended: the folder
# goes with the run. The mkdir that the wrapper finds first makes the folder and then waits a while.
mkdir -p "$work/slow-mkdir-bin"
printf '%s\n' '#!/usr/bin/env bash' '/usr/bin/mkdir "$@" || exit' 'sleep 2' >"$work/slow-mkdir-bin/mkdir"
chmod +x "$work/slow-mkdir-bin/mkdir"
made_folder() { [ -n "$(new_folders_of "$1")" ]; }
for signal in TERM HUP; do
  file=mkdir-$signal
  note_folders
  PATH=$work/slow-mkdir-bin:$PATH env --default-signal=INT setsid "$wrapper" "$probe" "$file" sleeps 5 2>"errors-$file" &
  wrapped=$!
  eventually made_folder "$wrapped" || fail "$file: no folder made"
  kill -"$signal" -- "-$wrapped" 2>/dev/null
  { wait "$wrapped"; } 2>/dev/null
  status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "$file: status $status, not $expected"
  [ -s "errors-$file" ] && fail "$file: said $(cat -A "errors-$file")"
  no_folder_stays "$file" "$wrapped"
done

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
    # The wrapper's folder, which its filter writes to.
    folder=
    for pid in $(processes_in "$work"); do
      mapfile -d '' -t arguments 2>/dev/null <"/proc/$pid/cmdline"
      [ "${arguments[0]-} ${arguments[1]-}" != "tee -p" ] || folder=$(dirname "${arguments[2]}")
    done
    [ -d "$folder" ] || fail "$signal to the $target: the wrapper's folder is not found"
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
    eventually folder_gone || fail "$signal to the $target: the wrapper's folder stays"
  done
done

# A kill of the guard alone, which leads the program's session, takes the program along.
"$wrapper" "$probe" guard-killed wait 2>/dev/null &
wrapped=$!
eventually one_runs guard-killed || fail "a killed guard: the program did not start"
# The session's leader, which only the guard of this run's wrapper may be.
is_guard() {
  local arguments
  [ "/proc/$1/cwd" -ef "$work" ] && mapfile -d '' -t arguments 2>/dev/null <"/proc/$1/cmdline" &&
    [[ ${arguments[1]-} == */wine-guard ]]
}
for pid in $(live_probes guard-killed); do
  IFS= read -r stat <"/proc/$pid/stat" && stat=${stat##*) } && read -r _ _ _ guard _ <<<"$stat"
  if is_guard "$guard"; then kill -KILL "$guard"; else fail "a killed guard: $guard leads the program's session"; fi
done
eventually none_runs guard-killed || fail "a killed guard: still running: $(live_probes guard-killed)"
for pid in $(live_probes guard-killed); do kill -KILL "$pid"; done
{ wait "$wrapped"; } 2>/dev/null

[ "$failures" -eq 0 ] && echo "passed"
exit $((failures != 0))
