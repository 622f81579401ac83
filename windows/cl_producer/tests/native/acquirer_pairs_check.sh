#!/bin/sh
# Two programs acquiring on DMA channel 0 of one emulated Camera Link card, each pair in both
# orders: gentl_grab natively on the Linux producer and gentl_grab.exe under wine on the Windows
# producer (native/native, wine/wine, native/wine, wine/native). The second's start is refused with
# -1004 and its reason in words and grabs nothing, the first's frames go on; once the first has
# ended (SIGTERM: a native grab stops, a wine program is ended), the second grabs.
#   acquirer_pairs_check.sh <repo> <gentl_grab> <cl_producer.cti> <config folder> <build-win> <work folder>
# Without the win lane's build only the native pair runs.
set -eu
repo=$1 grab=$2 cti=$3 config=$4 win=$5 work=$6
win_grab=$win/bin/gentl_grab.exe
win_cti=$win/lib/cl_producer_win_emu.cti
rm -rf "$work"
mkdir -p "$work/locks"
cd "$work"
# One card for every process: a scenario with a store, and the run's own lock folder.
printf '%s\n' '{"store": "store", "cards": [{"type": 400, "serial": "ZJ2403-0003", "link_count": 2,' \
  '"cameras": [{"kind": "cl", "link": 0, "links": 1, "width": 1920, "height": 1080, "pixel_format": "Mono8",' \
  '"fps": 50, "pattern": "bars"}]}]}' >rig.json
PCIE_DMA_EMULATION=$work/rig.json
ZT_CARD_LOCK_DIR=$work/locks
GENICAM_GENTL64_PATH_ZENTROVA_CFG=$config
HOME=$work
USERPROFILE='Z:'$(printf '%s' "$work" | tr / '\\')
export PCIE_DMA_EMULATION ZT_CARD_LOCK_DIR GENICAM_GENTL64_PATH_ZENTROVA_CFG HOME USERPROFILE
sides="native"
if [ -e "$win_grab" ] && [ -e "$win_cti" ]; then
  sides="native wine"
  # A server that stays between the programs: no start waits for one to come up.
  WINEPREFIX=${WINEPREFIX:-$win/wineprefix} /usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1 || true
else
  echo "the win lane is not built ($win_grab): the pairs with wine are skipped"
fi
fail=0
say_fail() {
  echo "FAIL: $*"
  fail=1
}
grab_as() {  # side, frames: a grab in the foreground
  case $1 in
    native) "$grab" "$cti" --frames "$2" ;;
    wine) "$repo/scripts/winrun" "$win_grab" "$win_cti" --frames "$2" ;;
  esac
}
first_as() {  # side: the grab itself in place of the (background) shell, so a signal reaches it
  case $1 in
    native) exec "$grab" "$cti" --frames 4000000000 ;;
    wine) exec "$repo/scripts/winrun" "$win_grab" "$win_cti" --frames 4000000000 ;;
  esac
}
wait_text() {  # file, text: waits until the text is in the file (or the first program ended)
  until tr -d '\r' <"$1" | grep -qE -- "$2"; do
    kill -0 "$first" 2>/dev/null || return 1
    sleep 0.1
  done
}
refusal='DSStartAcquisition failed: -1004 GC_ERR_RESOURCE_IN_USE \(device0 of card .*: another program is acquiring on its DMA channel 0; acquisition not started\)'

for a in $sides; do
  for b in $sides; do
    pair="$a first, $b second"
    (first_as "$a") >first.out 2>first.err &
    first=$!
    if ! wait_text first.out '^frame 3: '; then
      say_fail "$pair: the first grab ended before its third frame"
      cat first.out first.err
      continue
    fi
    set +e
    grab_as "$b" 5 >second.out 2>second.err
    status=$?
    set -e
    tr -d '\r' <second.err >second.unix
    [ "$status" = 1 ] || say_fail "$pair: the second ended with $status, not 1"
    grep -qE "$refusal" second.unix || { say_fail "$pair: no refusal in words"; cat second.unix; }
    if tr -d '\r' <second.out | grep -q '^frame '; then say_fail "$pair: the refused grab delivered frames"; fi
    # The first goes on past the refusal.
    seen=$(tr -d '\r' <first.out | grep -c '^frame ' || true)
    wait_text first.out "^frame $((seen + 10)): " || say_fail "$pair: the first stopped at the refusal"
    kill -TERM "$first"
    wait "$first" || true
    # The channel is free again once the first has ended.
    set +e
    grab_as "$b" 5 >again.out 2>again.err
    status=$?
    set -e
    [ "$status" = 0 ] && tr -d '\r' <again.out | grep -qE '^frames 5, lost [0-9]+, frame-order errors 0' ||
      { say_fail "$pair: the second did not grab once the first ended ($status)"; cat again.out again.err; }
    echo "done: $pair"
  done
done
[ $fail = 0 ] && echo "acquirer pairs: ok"
exit $fail
