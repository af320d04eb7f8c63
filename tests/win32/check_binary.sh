#!/usr/bin/env bash
# zelk.exe must be a 32-bit Intel GUI program that may use more than 2 GB of address
# space and needs no DLL beyond those every Windows system has.
#   check_binary.sh zelk.exe objdump
set -euo pipefail
exe=$1
objdump=${2:-i686-w64-mingw32-objdump}
headers=$("$objdump" -p "$exe")
failed=0
expect() {
  if ! grep -qE "$1" <<<"$headers"; then echo "missing: $2"; failed=1; fi
}
expect '^architecture: i386|file format pei-i386' "PE32 for Intel 80386"
expect '^Magic[[:space:]]+010b' "PE32 optional header"
expect '^Subsystem[[:space:]]+0+2[[:space:]]' "GUI subsystem"
expect 'large address aware' "large address aware"

system_dlls='^(KERNEL32|USER32|GDI32|COMDLG32|SHELL32|OLE32|ADVAPI32|MSVCRT|api-ms-win-crt-[a-z0-9-]+)\.dll$'
while read -r dll; do
  if ! grep -qiE "$system_dlls" <<<"$dll"; then echo "needs a DLL that is not the system's: $dll"; failed=1; fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
echo "imports: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
exit $failed
