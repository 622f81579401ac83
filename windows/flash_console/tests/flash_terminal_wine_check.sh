#!/bin/sh
# The programs on a terminal under wine, where their output reaches a console: names in other
# languages in the messages show as written, on standard output and on standard error (before,
# the UTF-8 bytes went through the C runtime and showed as "åºä»¶" for 固件).
#   flash_terminal_wine_check.sh <repo> <flash_console.exe> <flash_console_emu.exe> <scenario> <work folder>
set -eu
repo=$1 exe=$2 emu=$3 scenario=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail=0
socket=flash_terminal_$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT

# on_terminal <name> <program> <arguments...>: runs the program in a terminal of its own under a
# UTF-8 locale and keeps what the terminal shows in <name>.screen once the program has ended.
on_terminal() {
  name=$1
  shift
  rm -f "$name.done"
  printf '%s\n' "$@" >"$name.args"
  cat >"$name.sh" <<EOF
cd "$work"
tr '\n' '\0' <"$name.args" | LC_ALL=C.UTF-8 PCIE_DMA_EMULATION="$scenario" xargs -0 "$repo/scripts/winrun"
echo \$? >"$name.done"
EOF
  tmux -L "$socket" new-session -d -s "$name" -x 160 -y 40 "sh $name.sh; sleep 600"
  waited=0
  until [ -f "$name.done" ]; do
    waited=$((waited + 1))
    if [ $waited -gt 1200 ]; then
      echo "FAIL: $name did not end"
      fail=1
      break
    fi
    sleep 0.1
  done
  tmux -L "$socket" capture-pane -p -J -t "$name" >"$name.screen"
  tmux -L "$socket" kill-session -t "$name"
}

shows() {  # name, text the terminal must show
  if grep -qF -- "$2" "$1.screen"; then
    echo "ok: $1 shows \"$2\""
  else
    echo "FAIL: $1 does not show \"$2\"; the terminal shows:"
    cat "$1.screen"
    fail=1
  fi
}

on_terminal real "$exe" burn -id 固件 -file 固件.bin
shows real "Device 固件 was not found!"
on_terminal emulated "$emu" upgrade -c CL -i 0 -ini 缺失.ini
shows emulated "iniparser: cannot open 缺失.ini"
shows emulated "Load ini file 缺失.ini was error!"
exit $fail
