# Sourced by the scripts that run the win lane's programs: one persistent wineserver for the
# run, started with its standard streams on /dev/null (a server holding the caller's output
# open would keep a job reading that output from ever ending), and stopped on every way out.
# Needs `root` set to the repository root; WINEPREFIX may name another prefix before sourcing.
export WINEPREFIX=${WINEPREFIX:-$root/build-win/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
wineserver_bin=/usr/lib/wine/wineserver

# Ends the server of $WINEPREFIX and every wine program on it, and waits until it is gone.
wine_server_stop() {
  "$wineserver_bin" -k </dev/null >/dev/null 2>&1 || true
  "$wineserver_bin" -w </dev/null >/dev/null 2>&1 || true
}

# Starts the run's own persistent server for $WINEPREFIX in this shell's environment (DISPLAY
# included). A server still running for the prefix is stopped first: one that another wine
# program started holds that program's environment and ends a few seconds after its last
# program, after which the next test would start a server holding the test's output. The prefix
# is the run's own; nothing outside the run keeps programs on it.
wine_server_launch() {
  mkdir -p "$WINEPREFIX"
  wine_server_stop
  "$wineserver_bin" -p </dev/null >/dev/null 2>&1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: making the prefix $WINEPREFIX (once)"
  fi
  # Makes the prefix when it is new; otherwise starts wine's services, also with quiet streams.
  "$root/scripts/winrun" wineboot --init </dev/null >/dev/null 2>&1
}

wine_server_start() {
  trap wine_server_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  wine_server_launch
}
