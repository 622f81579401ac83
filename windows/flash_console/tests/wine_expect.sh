# Sourced by the flash wine checks: runs the program under wine in a fresh work folder and
# compares status and output.  Needs repo, exe and work set; leaves fail at 0 or 1.
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail=0
expect() {  # status, text that must appear, arguments...
  want=$1 text=$2
  shift 2
  set +e
  "$repo/scripts/winrun" "$exe" "$@" >out.txt 2>err.txt
  got=$?
  set -e
  tr -d '\r' <out.txt >out.unix
  if [ "$got" != "$want" ] || ! grep -qF -- "$text" out.unix; then
    echo "FAIL: $* -> status $got (want $want), output:"
    cat out.unix
    fail=1
  else
    echo "ok: $*"
  fi
}
