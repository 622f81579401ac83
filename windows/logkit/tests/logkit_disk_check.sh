#!/bin/sh
# A log folder on a full disk and one on a read-only disk (small tmpfs mounts in a mount namespace
# of their own, with a wine server of their own that sees them): the program goes on and its loss
# line names the true cause, once.
#   logkit_disk_check.sh <repo> <logkit_exit_child.exe> <work folder>
set -eu
repo=$1 child=$2 work=$3
rm -rf "$work"
mkdir -p "$work/full" "$work/ro"
cd "$work"
. "$repo/scripts/own-mounts.sh"
# shellcheck disable=SC2016
$own_mounts sh -c '
  set -eu
  # The running wine server sees the disks of the namespace it was started in: one is started
  # here, its socket folder in a /tmp of its own (the checkout, the prefix and this folder bound
  # back when they lie under /tmp) and its name in a private copy of the note the prefix keeps of
  # it, so the server outside is neither reached nor told of it.
  prefix=${WINEPREFIX:-$1/build-win/wineprefix}
  . "$1/scripts/private-tmp.sh"
  private_tmp "$1" "$prefix" "$PWD"
  cd "$PWD"
  mount -t tmpfs -o size=64k tmpfs full
  mount -t tmpfs -o size=64k tmpfs ro
  mount -o remount,ro ro
  if [ -f "$prefix/wineserver" ]; then
    cp "$prefix/wineserver" server.note
    mount --bind server.note "$prefix/wineserver"
  fi
  set +e
  "$1/scripts/winrun" "$2" logkit_1_3_x64.dll full 3000 >full.out 2>full.err
  echo $? >full.status
  "$1/scripts/winrun" "$2" logkit_1_2_x64.dll ro 30 >ro.out 2>ro.err
  echo $? >ro.status
  /usr/lib/wine/wineserver -k
  ls full >full.list
' sh "$repo" "$child"
fail=0
check() {
  if [ "$(cat "$1.status")" != 0 ] || [ "$(grep -c "$2" "$1.err")" != 1 ] || [ "$(grep -c '^logkit:' "$1.err")" != 1 ]; then
    echo "FAIL: $1: status $(cat "$1.status"), standard error:"
    cat "$1.err"
    fail=1
  else
    printf 'ok: %s: %s\n' "$1" "$(cat "$1.err")"
  fi
}
check full '^logkit: the log file full\\[^ ]*-gentl\.log cannot be written (the disk is full); log lines are being lost'
check ro '^logkit: the log file ro\\[^ ]*-gentl\.log cannot be opened (the folder is read-only or this user may not write there); log lines are being lost'
exit $fail
