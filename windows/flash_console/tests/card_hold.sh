# The emulated card's write hold (the scenario's "write_hold": "hold", see the emulator's README),
# sourced by the checks that run two programs on one card; the current folder holds the file.
#   hold       every area write of the card waits from now on
#   release    the waiting writes go on
#   wait_held  waits (10 minutes at most) until a program's write waits at the hold, that is until
#              the program is inside its job; answers 1 if none came
hold() { rm -f hold.waiting && : >hold; }
release() { rm -f hold; }
wait_held() {
  n=0
  until [ -e hold.waiting ]; do
    n=$((n + 1))
    [ $n -lt 6000 ] || return 1
    sleep 0.1
  done
}
