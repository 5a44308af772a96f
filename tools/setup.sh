# Set-up shared by ./run, ./test and the tools. Source it from the project's root folder. Each step does its work
# only when the result is missing, and writes to standard error only.

# tools/wine-guard lists its session with procps, which a minimal Debian lacks.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev procps
                  nlohmann-json3-dev googletest)
native_packages=(cmake ninja-build g++ clang libclang-rt-14-dev llvm-14 libxml2-dev
                 nlohmann-json3-dev googletest libbenchmark-dev)

say() { echo "== $*" >&2; }

# Runs a command, showing its output only when it fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" </dev/null >"$log" 2>&1 || status=$?
  ((status == 0)) || cat "$log" >&2
  rm -f "$log"
  return "$status"
}

install_packages() {
  local package missing=() as_root=()
  for package; do
    [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  ((EUID == 0)) || as_root=(sudo)
  "${as_root[@]}" apt-get update >&2
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
}

# Sets up a private apt state in $1 whose entries of kind $2 (deb or deb-src) are derived from the machine's own
# binary entries, so that no mirror is named and the system's configuration stays as it is. Prints the apt-get
# command that uses it, one word a line.
private_apt() {
  local work=$1 kind=$2 file
  mkdir -p "$work"/{parts,lists/partial,cache/archives/partial,download}
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
    [[ -f $file ]] && grep -qE '(^|[[:space:]])(bookworm|oldstable|stable)([[:space:]-]|$)' "$file" || continue
    case $file in
      *.list) sed -nE "s/^[[:space:]]*deb[[:space:]]/$kind /p" "$file" >"$work/parts/${file##*/}" ;;
      *.sources) sed -E "s/^Types:.*/Types: $kind/" "$file" >"$work/parts/${file##*/}" ;;
    esac
  done
  printf '%s\n' apt-get -o "Dir::Etc::SourceParts=$work/parts" -o Dir::Etc::SourceList=/dev/null \
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Acquire::Retries=3
}

# Unpacks Debian's libxml2 source into $1/source.
fetch_libxml2() {
  local work=$1 apt
  mapfile -t apt < <(private_apt "$work" deb-src)
  # Another vendor's entry may have no sources; only the download decides.
  quietly "${apt[@]}" update || true
  (cd "$work/download" && quietly "${apt[@]}" source --download-only libxml2)
  quietly dpkg-source --no-check -x "$work"/download/libxml2_*.dsc "$work/source"
}

# Valijson is header-only, but Debian's package depends on every JSON library that it can adapt to, and on Qt. So its
# package is downloaded and unpacked under build/valijson, without its dependencies; CMake finds it there.
fetch_valijson() {
  local prefix=$PWD/build/valijson work=$PWD/build/valijson-work apt
  [[ -e $prefix/.complete ]] && return
  say "unpacking Valijson's headers"
  rm -rf "$prefix" "$work"
  mapfile -t apt < <(private_apt "$work" deb)
  quietly "${apt[@]}" update || true
  (cd "$work/download" && quietly "${apt[@]}" download libvalijson-dev)
  quietly dpkg-deb -x "$work"/download/libvalijson-dev_*.deb "$prefix"
  rm -rf "$work"
  touch "$prefix/.complete"
}

build_libxml2() {
  local prefix=$PWD/build/libxml2 work=$PWD/build/libxml2-work feature options=()
  [[ -e $prefix/.complete ]] && return
  say "building libxml2 for Windows"
  rm -rf "$prefix" "$work"
  fetch_libxml2 "$work"
  for feature in ICONV LZMA ZLIB PYTHON PROGRAMS TESTS HTTP FTP MODULES; do
    options+=("-DLIBXML2_WITH_$feature=OFF")
  done
  # Without LIBXML_STATIC even the static library marks its functions for export, and the DLL would export them all.
  quietly cmake -S "$work/source" -B "$work/build" -G Ninja --toolchain "$PWD/cmake/MinGW.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF "-DCMAKE_INSTALL_PREFIX=$prefix" \
    "-DCMAKE_C_FLAGS=-DLIBXML_STATIC -ffile-prefix-map=$work/=" "${options[@]}"
  quietly cmake --build "$work/build" --target install
  rm -rf "$work"
  touch "$prefix/.complete"
}

wine_server() { WINEPREFIX=$PWD/build/wine wineserver "$@" </dev/null >/dev/null 2>&1; }

make_wine_prefix() {
  [[ -e build/wine/.complete ]] && return
  say "making the Wine prefix"
  rm -rf build/wine
  mkdir -p build/wine
  quietly tools/wine wineboot --init
  # Without a display, a window can be created only with the null graphics driver.
  quietly tools/wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  # A crash ends the program instead of waiting in the debugger's dialog.
  quietly tools/wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
  wine_server --wait
  touch build/wine/.complete
}

# Wine's own debugger ends a program that crashes with the status 0, which would pass for success. With a debugger that
# cannot be started, the program ends with its exception's code, as on Windows. A prefix made before this step gets it
# too.
keep_crashes_failing() {
  [[ -e build/wine/.crashes-fail ]] && return
  quietly tools/wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
    /d 'no-debugger-here.exe' /f
  wine_server --wait
  touch build/wine/.crashes-fail
}

# Starts Wine's background processes, which stay for $1 seconds after the last program. Started by a program whose
# output is a pipe, they would hold that pipe open. A server that runs already keeps the stay that it was started with;
# with `anew`, it is ended first, and with it whatever it still runs.
#   start_wine SECONDS [anew]
start_wine() {
  [[ ${2-} != anew ]] || wine_server --kill || true
  wine_server "-p$1" || true
  tools/wine cmd /c exit </dev/null >/dev/null 2>&1
}

set_up_native() {
  install_packages "${native_packages[@]}"
  fetch_valijson
}

set_up_windows() {
  install_packages "${windows_packages[@]}"
  fetch_valijson
  build_libxml2
  make_wine_prefix
  keep_crashes_failing
}

# build PRESET [TARGET...]
build() {
  local preset=$1
  shift
  [[ -e build/$preset/build.ninja ]] || quietly cmake --preset "$preset"
  cmake --build --preset "$preset" ${1:+--target "$@"} >&2
}

# The folders that hold C++ files.
source_folders() {
  local folder
  for folder in */; do [[ $folder == build/ ]] || echo "$folder"; done
}
