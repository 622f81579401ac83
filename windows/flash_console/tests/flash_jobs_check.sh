#!/bin/sh
# A flash job is not cut by what a user or the system does to the program: each terminating signal
# sent while a burn is inside its job, and a closed output pipe, let the job finish (the whole image
# on the card), say "waiting for the job to finish...", and end with the status of an interrupted
# program; a job cut by SIGKILL is named at the next start; output that cannot be written is told,
# never a silent status 0.
#   flash_jobs_check.sh <repo> <work folder> <flash console program>
set -eu
repo=$1 work=$2 console=$3
. "$repo/windows/flash_console/tests/console_side.sh"
. "$repo/windows/flash_console/tests/held_rig.sh"

# Ctrl-C on the terminal the program runs on (tmux), natively and under wine (the console's
# Ctrl-C event): the burn finishes and the shell sees the status of an interrupted program, 130.
head -c 600000 /dev/urandom >typed.bin
touch -d '1 minute ago' typed.bin  # a file that holds still: no quiet period to wait
tmux_socket=$work/tmux.sock
trap 'rm -f "$work/hold"; tmux -S "$tmux_socket" kill-server 2>/dev/null || true' EXIT
case $console in
  *.exe) command="'$repo/scripts/winrun' '$console'" ;;
  *) command="'$console'" ;;
esac
ctrl_c_in_burn() {  # what
  rm -f typed.txt typed.status
  hold
  tmux -S "$tmux_socket" -f /dev/null new-session -d -x 200 -y 50 \
    "cd '$work' && $command burn -id ZJ2403 -file typed.bin -addr 0x600000 >typed.txt 2>&1; echo \$? >typed.status"
  wait_held || say_fail "$1: the burn never reached its first write"
  tmux -S "$tmux_socket" send-keys C-c
  until tr -d '\r' <typed.txt | grep -qF "waiting for the job to finish..."; do
    [ ! -e typed.status ] || break
    sleep 0.1
  done
  release
  until [ -e typed.status ]; do sleep 0.1; done
  [ "$(cat typed.status)" = 130 ] || say_fail "$1 during the burn: status $(cat typed.status), not 130"
  has "$1" typed.txt "waiting for the job to finish..."
  has "$1" typed.txt "Burn File Operation completed successfully!"
  whole_at "$1" 0x600000 typed.bin
  [ -z "$(ls state)" ] || say_fail "$1: a note of a job that ended whole is left: $(ls state)"
}
ctrl_c_in_burn "Ctrl-C"


# A job cut by what no handler sees (SIGKILL natively; under wine SIGTERM too, which ends the wine
# process at once): the next start of the program, whatever its command, names the card and the
# job; once the same burn has run whole, nothing is named.
cut_job_is_named() {  # signal
  head -c 600000 /dev/urandom >killed.bin
  hold
  # The program itself in the background (winrun becomes the wine process), so the signal reaches it.
  case $console in
    *.exe) "$repo/scripts/winrun" "$console" burn -id ZJ2403 -file killed.bin -addr 0x80000 >out.txt 2>err.txt & ;;
    *) "$console" burn -id ZJ2403 -file killed.bin -addr 0x80000 >out.txt 2>err.txt & ;;
  esac
  pid=$!
  held_by $pid || say_fail "SIG$1: the burn ended before its first write"
  kill -s "$1" $pid
  wait $pid || true
  release
  run_console list >next.txt 2>&1 || true
  has "SIG$1" next.txt "Warning: the last job on device ZJ2403 0003 (burn of killed.bin at 0x00080000, started "
  has "SIG$1" next.txt "did not finish: the flash holds what it wrote part-way; run the job again!"
  run_console burn -id ZJ2403 -file killed.bin -addr 0x80000 >out.txt 2>&1 || say_fail "SIG$1: the burn again failed"
  whole_at "SIG$1, burned again" 0x80000 killed.bin
  run_console list >next.txt 2>&1 || true
  lacks "SIG$1, burned again" next.txt "did not finish"
}

ctrl_c_before_job() {
  # Under wine, Ctrl-C before the job has begun: the program is held at its first line of output
  # (a note of an earlier cut job, told before any command, into a full pipe). It ends as an
  # interrupted program, 130, with nothing written (the console's default handler ended it with 0).
  printf '%s\n' "card=ZJ2403 0003" "job=burn of old.bin at 0x00000000" "started=2026-01-01 00:00:00" "pid=999999" \
    "process=1" "boot=" >state/flash_console-ZJ24030003.job
  head -c 600000 /dev/urandom >early.bin
  touch -d '1 minute ago' early.bin
  mkfifo early.out
  exec 4<>early.out
  head -c 65536 /dev/zero >&4  # a pipe's whole buffer: the program's first write waits
  # The program is the pane's process, its end kept on the pane: a status, or the signal that ended it.
  printf 'set -g remain-on-exit on\n' >early.conf
  tmux -S "$tmux_socket" -f early.conf new-session -d -x 200 -y 50 \
    "cd '$work' && exec $command burn -id ZJ2403 -file early.bin -addr 0x700000 >early.out 2>early.err"
  n=0
  pid=$(tmux -S "$tmux_socket" display -p '#{pane_pid}')  # the program once the shell has given way to it
  until grep -qs pipe_write /proc/"$pid"/task/*/wchan; do
    n=$((n + 1))
    [ $n -lt 6000 ] || { say_fail "Ctrl-C before the job: the program never wrote its first line"; break; }
    sleep 0.1
  done
  tmux -S "$tmux_socket" send-keys C-c
  cat <&4 >/dev/null 2>&1 &
  drain=$!
  # The pane is dead when its terminal closes; its status comes once the server has reaped it.
  n=0
  until ended=$(tmux -S "$tmux_socket" display -p '#{pane_dead_status}:#{pane_dead_signal}') && [ "$ended" != : ]; do
    n=$((n + 1))
    [ $n -lt 6000 ] || break
    sleep 0.1
  done
  { kill $drain && wait $drain; } 2>/dev/null || true
  exec 4<&-
  tmux -S "$tmux_socket" kill-server 2>/dev/null || true
  case $ended in
    130: | :2) ;;  # the shell shows 130 for both
    *) say_fail "Ctrl-C before the job: ended with $ended (status:signal), not as an interrupted program" ;;
  esac
  if [ -e "$store" ] && cmp -s -i 0:$((0x700000)) -n 4096 early.bin "$store"; then
    say_fail "Ctrl-C before the job: the card was written"
  fi
  rm -f state/flash_console-ZJ24030003.job
}

case $console in
  *.exe)
    ctrl_c_before_job
    cut_job_is_named TERM
    # A fresh prefix (wine makes it at the first start, slowly, its services starting beside the
    # program): Ctrl-C during the first burns there as well.
    tmux -S "$tmux_socket" kill-server 2>/dev/null || true
    WINEPREFIX=$work/fresh_prefix
    export WINEPREFIX
    for try in 1 2 3; do
      ctrl_c_in_burn "Ctrl-C in a fresh wine prefix, start $try"
      tmux -S "$tmux_socket" kill-server 2>/dev/null || true
    done
    /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
    # Signals and pipes are the native program's; under wine the console's events stand for them.
    [ $fail -eq 0 ] && echo "all flash job checks passed"
    exit $fail
    ;;
esac

# Signal x moment: each signal once, while the burn's first write waits (inside the job). Pairs of
# name and number: the status of a program a signal ended is 128 + its number.
n=0
set -- INT 2 TERM 15 HUP 1 QUIT 3 USR1 10 USR2 12 PWR 30 ALRM 14
while [ $# -gt 0 ]; do
  sig=$1 number=$2
  shift 2
  n=$((n + 1))
  head -c 600000 /dev/urandom >"image$n.bin"
  hold
  # The program itself in the background (not a shell around it), so the signal reaches it.
  "$console" burn -id ZJ2403 -file "image$n.bin" -addr $((n * 0x80000)) >out.txt 2>err.txt &
  pid=$!
  held_by $pid || say_fail "SIG$sig: the burn ended before its first write"
  kill -s "$sig" $pid
  release
  status=0
  wait $pid || status=$?
  [ "$status" -eq $((128 + number)) ] || say_fail "SIG$sig during the burn: status $status, not $((128 + number))"
  has "SIG$sig" err.txt "waiting for the job to finish..."
  has "SIG$sig" out.txt "Burn File Operation completed successfully!"
  whole_at "SIG$sig" $((n * 0x80000)) "image$n.bin"
done

cut_job_is_named KILL

# The output closed half-way (a pager or head that has seen enough): the job goes on to its end,
# the closed output is told, and the status is not 0.
head -c 600000 /dev/urandom >piped.bin
hold
(
  status=0
  run_console burn -id ZJ2403 -file piped.bin -addr 0x500000 2>err.txt || status=$?
  echo $status >status.txt
) | head -c 100 >head.txt &
wait_held || say_fail "closed pipe: the burn never reached its first write"
release
wait
[ "$(cat status.txt)" -ne 0 ] || say_fail "closed pipe: status 0"
has "closed pipe" err.txt "the output could not be written whole"
whole_at "closed pipe" 0x500000 piped.bin

# A full disk under the output: told, status 1.
status=0
run_console list >/dev/full 2>err.txt || status=$?
[ "$status" -eq 1 ] || say_fail "list to /dev/full: status $status, not 1"
has "list to /dev/full" err.txt "the output could not be written whole"

[ $fail -eq 0 ] && echo "all flash job checks passed"
exit $fail
