#!/usr/bin/env bash
# The command scripts a Windows user gets with Fennrow.dll, run as that
# user runs them, through cmd, in a prefix of their own: install.cmd
# registers the DLL beside it (from a folder whose name has a blank),
# uninstall.cmd removes the registration again, and install.cmd without a
# DLL beside it fails and registers nothing. With --win64, the 64-bit
# DLL's scripts in a 64-bit prefix.
#
#   install_scripts_test.sh [--win32|--win64] FENNROW_DLL WORK_DIR
#                                             (prefix: $FENNROW_WINEPREFIX)
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
arch=win32
case "${1:-}" in
  --win32|--win64) arch=${1#--}; shift ;;
esac
dll=${1:?usage: install_scripts_test.sh [--win32|--win64] FENNROW_DLL WORK_DIR}
work=${2:?usage: install_scripts_test.sh [--win32|--win64] FENNROW_DLL WORK_DIR}
: "${FENNROW_WINEPREFIX:?the test runs in a prefix of its own}"
. "$root/tools/wine-env" "$arch"
scripts_option=()
[ "$arch" = win64 ] && scripts_option=(--x64)
wine() { command "$WINE" "$@"; }

clsid='{38D952CD-B1CA-4441-B28B-A1D457F50212}'
libid='{14C850E1-8CC6-4473-BB04-A7C4CEB2B10A}'
addin='HKCU\Software\Microsoft\Office\Outlook\Addins\Fennrow.Connect'
keys=("$addin" "HKCR\\CLSID\\$clsid" 'HKCR\Fennrow.Connect' "HKCR\\TypeLib\\$libid")

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Runs a script of `folder` through cmd, from that folder, as a double
# click does; prints what it printed and returns its exit code.
run_script() {
  (cd "$1" && wine cmd /c "$2")
}

# The data of a value as `reg query` prints it, or nothing.
value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
default_value() {
  wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | awk '/REG_SZ/ { sub(/^.*REG_SZ +/, ""); print }'
}
exists() { wine reg query "$1" >/dev/null 2>&1; }

rm -rf "$work"
folder="$work/Fennrow 0.93"
empty="$work/empty"
mkdir -p "$folder" "$empty"
cp "$dll" "$folder/Fennrow.dll"
"$root/tools/package-scripts" "${scripts_option[@]}" "$folder"
"$root/tools/package-scripts" "${scripts_option[@]}" "$empty"
dll_windows=$(wine winepath -w "$folder/Fennrow.dll" | tr -d '\r')

run_script "$folder" install.cmd || fail "install.cmd exited with $?"
[ "$(value "$addin" LoadBehavior)" = 0x3 ] || fail "LoadBehavior after install: '$(value "$addin" LoadBehavior)'"
server=$(default_value "HKCR\\CLSID\\$clsid\\InprocServer32")
[ "$server" = "$dll_windows" ] || fail "InprocServer32 after install: '$server', not '$dll_windows'"
for key in "${keys[@]}"; do exists "$key" || fail "no $key after install"; done

run_script "$folder" uninstall.cmd || fail "uninstall.cmd exited with $?"
for key in "${keys[@]}"; do ! exists "$key" || fail "$key left after uninstall"; done

if run_script "$empty" install.cmd; then fail "install.cmd without Fennrow.dll beside it succeeded"; fi
for key in "${keys[@]}"; do ! exists "$key" || fail "$key written by a failed install"; done

wineserver -w
if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "install and uninstall scripts: all checks passed"
