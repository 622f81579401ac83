#!/bin/sh
# Two ds_grab recording onto one name at once, whatever spelling each was given and whichever
# comes first: exactly one records, the other refuses in words before it grabs, and the file of
# the one that recorded is whole (it decodes the frames it reported). One that would replace the
# file (--overwrite) while the other records refuses too.
# usage: ds_grab_two_recorders_test.sh <ds_grab> <producer.cti> <scenario> <config dir>
set -eu
grab=$1 producer=$2
work=$(mktemp -d)
first= second=
cleanup() {
    for p in $first $second; do kill -KILL "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
export PCIE_DMA_EMULATION=$3 GENICAM_GENTL64_PATH_ZENTROVA_CFG=$4 HOME="$work" XDG_RUNTIME_DIR="$work"
fail() { echo "FAIL: $*"; exit 1; }
mkdir "$work/rec" "$work/elsewhere"
cd "$work/rec"

# The recording of $1 (its output files' prefix) is whole: it decodes every frame it reported.
whole() {
    said=$(sed -n "s|^recorded: .* (\([0-9]*\) frames\{0,1\})\$|\1|p" "$1.out")
    [ -n "$said" ] || { cat "$1.out" "$1.err"; fail "$1: nothing recorded"; }
    found=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$2")
    # Decoded at the file's own time stamps: a recording in camera time has gaps, which a decode
    # re-timed to a guessed frame rate reports as errors of its own.
    errors=$(ffmpeg -nostdin -v error -i "$2" -fps_mode passthrough -enc_time_base -1 -f null - 2>&1)
    echo "$1 recorded $said frames; ffprobe decodes $found${errors:+; errors: $errors}"
    [ "$found" = "$said" ] && [ -z "$errors" ] || fail "$1: the file is not whole"
}

# The second one refused in words, having grabbed nothing.
refused() {
    [ "$2" -ne 0 ] || { cat "$1.out"; fail "$1: recorded too"; }
    [ ! -s "$1.out" ] || { cat "$1.out"; fail "$1: grabbed before refusing"; }
    grep -q -E "^ds_grab: --record .*(another program is recording into this file|is being recorded by another program|the file exists)" \
        "$1.err" || { cat "$1.err"; fail "$1: not said"; }
    echo "$1 refused: $(head -n 1 "$1.err")"
}

# One after the other: the first is recording when the second starts, named another way.
for order in "same.mkv $work/rec/same.mkv" "$work/rec/../rec/same.mkv ./same.mkv" "same.mp4 $work/rec/same.mp4"; do
    set -- $order
    rm -f same.mkv same.mp4
    "$grab" "$producer" --frames 1000000 --record "$1" >a.out 2>a.err &
    first=$!
    # Its first bytes come with its first recorded frame: from then on it has something to close.
    tries=0
    until [ -s "${1##*/}" ]; do
        tries=$((tries + 1))
        kill -0 "$first" 2>/dev/null || { cat a.err; fail "the first recording ended early"; }
        [ "$tries" -lt 6000 ] || fail "the first recording did not start"
        sleep 0.05
    done
    rc=0
    "$grab" "$producer" --frames 60 --record "$2" >b.out 2>b.err || rc=$?
    refused b "$rc"
    rc=0
    "$grab" "$producer" --frames 60 --record "$2" --overwrite >c.out 2>c.err || rc=$?
    refused c "$rc"
    # SIGTERM ends a grab with its recording closed whole.
    kill -TERM "$first"
    rc=0
    wait "$first" || rc=$?
    first=
    [ "$rc" -eq 143 ] || { cat a.err; fail "the first recording ended with $rc"; }
    whole a "${1##*/}"
done

# Both at once, in both orders of starting: one records, one refuses.
for order in "x y" "y x"; do
    rm -f same.mkv
    set -- $order
    "$grab" "$producer" --frames 60 --record same.mkv >"$1.out" 2>"$1.err" &
    first=$!
    (cd "$work/elsewhere" && exec "$grab" "$producer" --frames 60 --record ../rec/same.mkv) >"$2.out" 2>"$2.err" &
    second=$!
    ra=0 rb=0
    wait "$first" || ra=$?
    wait "$second" || rb=$?
    first= second=
    if [ "$ra" -eq 0 ]; then winner=$1 loser=$2 rc=$rb; else winner=$2 loser=$1 rc=$ra; fi
    refused "$loser" "$rc"
    whole "$winner" same.mkv
done
echo "ds_grab two recorders test passed"
