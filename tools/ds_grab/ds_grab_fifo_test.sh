#!/bin/sh
# A recording into a FIFO that nobody reads, or whose reader takes nothing: ds_grab never hangs.
# Without a reader it gives up after its 10 s and says so; the first Ctrl-C ends it in words,
# whether it waits for a reader or for one that takes nothing.
# usage: ds_grab_fifo_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
. "$(dirname "$0")/test_env.sh"
fifo="$work/clip.mkv"
mkfifo "$fifo"

# Waits (without bound: the test's own time limit is the bound) for the recorder of process $1
# to have started.
recorder_started() {
    while ! cat /proc/"$1"/task/*/comm 2>/dev/null | grep -qx dsRecorder; do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
}

rc=0
"$grab" "$producer" --frames 100000 --record "$fifo" >"$work/out.txt" 2>"$work/err.txt" || rc=$?
cat "$work/out.txt" "$work/err.txt"
[ "$rc" -eq 1 ] || fail "no reader: exit status $rc"
grep -q "^ds_grab: recording $fifo failed: nothing was recorded into $fifo: no program opened it for reading within 10 s" \
    "$work/err.txt" || fail "no reader: not said"

# reader, what ds_grab says of the recording after Ctrl-C
for row in "none|stopped while no program read it" "still|stopped while its reader took nothing"; do
    reader=${row%%|*} words=${row#*|}
    holder=
    if [ "$reader" = still ]; then
        # Opens the FIFO and reads nothing.
        sleep 600 <"$fifo" &
        holder=$!
    fi
    env --default-signal=INT "$grab" "$producer" --frames 100000 --record "$fifo" >"$work/out.txt" 2>"$work/err.txt" &
    pid=$!
    recorder_started "$pid"
    if [ "$reader" = still ]; then
        # Until half the pipe is full: ds_grab soon waits on its reader.
        python3 -c 'import fcntl, os, struct, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
while struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"    "))[0] < 32768:
    time.sleep(0.05)' "$fifo"
    fi
    kill -INT "$pid"
    rc=0
    wait "$pid" || rc=$?
    [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
    cat "$work/out.txt" "$work/err.txt"
    [ "$rc" -eq 130 ] || fail "$reader: exit status $rc, not SIGINT's"
    grep -q '^ds_grab: interrupted after [0-9]* frames$' "$work/err.txt" || fail "$reader: the interruption not said"
    # A reader that took nothing: the recording was cut there, or (its trailer fitting in the
    # pipe) ended whole; either is said.
    grep -q "^ds_grab: recording $fifo failed.*: .*$words" "$work/err.txt" ||
        { [ "$reader" = still ] && grep -q "^recorded: $fifo ([0-9]* frames)" "$work/out.txt"; } ||
        fail "$reader: the recording's end not said"
done
echo "ds_grab fifo test passed"
