# Sourced by the checks that run the flash console natively or under wine; needs repo, console
# and work set. A console that does not exist (a win lane not built) skips the check (77);
# run_console runs it on its side; the check goes on in a fresh work folder with a lock folder of
# its own (locks/), a state folder of its own for the notes of jobs (state/), and fail at 0.
[ -e "$console" ] || { echo "skipped: $console is not built"; exit 77; }
case $console in
  *.exe)
    run_console() { "$repo/scripts/winrun" "$console" "$@"; }
    # A server that stays between the programs: no console's start waits for one to come up.
    WINEPREFIX=${WINEPREFIX:-$repo/build-win/wineprefix} /usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1 || true
    ;;
  *) run_console() { "$console" "$@"; } ;;
esac
rm -rf "$work"
mkdir -p "$work/locks"
cd "$work"
# The notes of jobs under way stay in the check's own folder.
FLASH_CONSOLE_STATE_DIR=$work/state
export FLASH_CONSOLE_STATE_DIR
fail=0
