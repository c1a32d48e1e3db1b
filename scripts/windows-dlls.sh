# shellcheck shell=bash
# What the Windows tests know about DLL planting, sourced by
# scripts/test-windows-app and tests/e2e/updater_wine_e2e.sh.

# The DLLs that Windows 10 and 11 always take from the system folder,
# whatever lies beside a program: the KnownDLLs both list (under
# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs, less the
# WOW64 and emulation layers, which a 64-bit program does not load), and the
# loader's own ntdll and kernelbase. The updater's import table may name only
# these; every other DLL is delay-loaded after the search is restricted.
readonly kWindowsKnownDlls=(advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus
  imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost
  setupapi shcore shell32 shlwapi user32 wldap32 ws2_32 ntdll kernelbase)

# Every other DLL that the updater, what it imports and what those load in
# turn touch through a whole session under Wine (found with
# WINEDEBUG=+loaddll), plus some that a careless search would look up
# beside the program: the tests plant a DLL under each name and tell Wine to
# prefer a DLL of that name found on the search path to its own, as Windows
# would.
readonly kPlantedDlls=(bcrypt comctl32 crypt32 uxtheme dwmapi winmm cryptbase
  profapi wldp iphlpapi dnsapi mswsock winnsi dhcpcsvc rsaenh msasn1 wintrust cryptnet
  userenv secur32 sspicli netapi32 dbghelp powrprof winhttp msimg32 oleacc uiautomationcore)

# What Wine's own copies of the known DLLs import, loaded while the program's
# imports are resolved, before its first instruction: Wine ignores the load
# configuration's dependent-load flags there, while on Windows the known
# DLLs bring their dependencies from the system folder (ucrtbase, win32u) or
# do not load them at all (version by gdi32, Wine's zlib1). Not planted: a
# plant would test Wine's loader, not the program.
readonly kWineKnownDllImports=(ucrtbase win32u zlib1 version)

# is_known_dll NAME: whether NAME (any case, with or without .dll) is one of
# kWindowsKnownDlls or kWineKnownDllImports.
is_known_dll() {
  local name=${1,,}
  name=${name%.dll}
  [[ " ${kWindowsKnownDlls[*]} ${kWineKnownDllImports[*]} " == *" $name "* ]]
}

# The WINEDLLOVERRIDES entry that makes Wine search for each planted name as
# Windows does: a DLL of that name on the search path first, its own after.
native_first_overrides() {
  local IFS=,
  echo "${kPlantedDlls[*]}=n,b"
}

# loaded_from_elsewhere LOG: the modules a +loaddll log shows loaded from
# outside Wine's system folders, less the updater itself.
loaded_from_elsewhere() {
  loaded_dll_paths "$1" | grep -vi '^C:\\windows\\' | grep -vi '\\brindlow_update\.exe$' || true
}

# loaded_dll_paths LOG: the path of every module that a WINEDEBUG=+pid,+loaddll
# log shows loaded into the updater's process (the one that loaded
# brindlow_update.exe, not Wine's own services), one a line, as Wine wrote
# it (C:\\..., other characters as \XXXX).
loaded_dll_paths() {
  local pid
  pid=$(grep -m 1 -i ':loaddll:.* Loaded L".*\\brindlow_update\.exe"' "$1" | cut -d: -f1)
  [[ -n $pid ]] || return 0
  sed -n "s/^$pid:[0-9a-f]*:trace:loaddll:.* Loaded L\"\\([^\"]*\\)\".*/\\1/p" "$1" |
    sed 's/\\\\/\\/g' | sort -u
}

# unplanted_dlls LOG: the DLLs a +loaddll log shows loaded that are neither
# known DLLs nor planted by the tests: a name the tests must plant too.
unplanted_dlls() {
  local path name
  while read -r path; do
    name=${path##*\\}
    name=${name,,}
    [[ $name == *.dll ]] || continue
    is_known_dll "$name" && continue
    [[ " ${kPlantedDlls[*]} " == *" ${name%.dll} "* ]] || echo "$name"
  done < <(loaded_dll_paths "$1")
}
