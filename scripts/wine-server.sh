# Sourced by the scripts that run the win lane's programs: one persistent wineserver for the
# run, started with its standard streams on /dev/null (a server holding the caller's output
# open would keep a job reading that output from ever ending), and stopped on every way out.
# Needs `root` set to the repository root.
export WINEPREFIX=${WINEPREFIX:-$root/build-win/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
wineserver_bin=/usr/lib/wine/wineserver

wine_server_stop() {
  "$wineserver_bin" -k </dev/null >/dev/null 2>&1 || true
  "$wineserver_bin" -w </dev/null >/dev/null 2>&1 || true
}

wine_server_start() {
  trap wine_server_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir -p "$WINEPREFIX"
  "$wineserver_bin" -p </dev/null >/dev/null 2>&1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: making the prefix $WINEPREFIX (once)"
  fi
  # Makes the prefix when it is new; otherwise starts wine's services, also with quiet streams.
  "$root/scripts/winrun" wineboot --init </dev/null >/dev/null 2>&1
}
