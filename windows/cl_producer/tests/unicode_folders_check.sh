#!/bin/sh
# The producer and the win lane's tools in folders and files named in any script, as a user's
# shell hands them over (UTF-8 here, UTF-16 on the Windows side): gentl_info opens the producer
# loaded by full path from 日本 and Ordner_ü with GENICAM_GENTL64_PATH unset and reports that
# path; zt_userset saves an interface's user set to 日本/設定.txt and loads it back; gentl_grab
# saves a frame into 日本. Each folder holds the producer as a user installs it, with the DLLs it
# needs beside it, and the tools run without the lane's library folder on the search path: each
# finds them only by loading the producer from its own folder.
#   unicode_folders_check.sh <repo> <build-win> <work folder>
set -eu
repo=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# A server of our own with quiet streams: one started by the first program would hold the test's
# output open after the last one ends.
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
/usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1 || true
run() { env -u GENICAM_GENTL64_PATH -u WINEPATH PCIE_DMA_EMULATION="$repo/emulator/scenarios/default.json" \
  USERPROFILE='Z:'"$(printf '%s' "$work" | tr / '\\')" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  /usr/lib/wine/wine64 "$@"; }
fail=0
for folder in 日本 Ordner_ü; do
  mkdir -p "$folder/xml/cl"
  for file in cl_producer_win_emu.cti logkit_1_2_x64.dll vantix_cl_emu.dll libstdc++-6.dll libgcc_s_seh-1.dll \
    libwinpthread-1.dll; do
    cp "$build/lib/$file" "$folder/"
  done
  cp "$build"/lib/xml/cl/*.zip "$folder/xml/cl/"
  set +e
  run "$build/bin/gentl_info.exe" "$work/$folder/cl_producer_win_emu.cti" >"info_$folder.txt" 2>&1
  status=$?
  set -e
  if [ $status != 0 ] || ! grep -q "TL_INFO_PATHNAME .*\\\\$folder\\\\cl_producer_win_emu.cti" "info_$folder.txt" ||
    ! grep -q '^System opened' "info_$folder.txt" || ! grep -q 'System closed: ok' "info_$folder.txt"; then
    echo "FAIL: gentl_info from $folder: status $status"
    cat "info_$folder.txt"
    fail=1
  fi
done

cti="$work/日本/cl_producer_win_emu.cti"
set +e
run "$build/bin/zt_userset.exe" "$cti" --interface 0 "$work/日本/設定.txt" >userset.txt 2>&1
status=$?
set -e
if [ $status != 0 ] || ! grep -q "^save .*/日本/設定.txt: 0" userset.txt ||
  ! grep -q "^load .*/日本/設定.txt: 0, [1-9][0-9]* entries" userset.txt || [ ! -s "日本/設定.txt" ]; then
  echo "FAIL: zt_userset with 日本/設定.txt: status $status"
  cat userset.txt
  ls -la 日本
  fail=1
fi

set +e
run "$build/bin/gentl_grab.exe" "$cti" --frames 2 --module device --set CLImageWidth=64 --set CLImageHeight=16 \
  --save "$work/日本/画像.png" >grab.txt 2>&1
status=$?
set -e
if [ $status != 0 ] || [ "$(head -c 8 "日本/画像.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  echo "FAIL: gentl_grab saving into 日本: status $status"
  cat grab.txt
  ls -la 日本
  fail=1
fi
[ $fail = 0 ] && echo "unicode folders: ok"
exit $fail
