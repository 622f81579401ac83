#!/bin/sh
# Native steps of the win lane's mp4 tests, around the Windows tools that run under wine.
#   win_lane_check.sh clips DIR   makes the source clips with ffmpeg
#   win_lane_check.sh probe DIR   reads the recordings written under wine back with ffprobe/ffmpeg
#   win_lane_check.sh killed DIR MUX REPAIR   mp4_mux.exe killed while recording a non-ASCII name,
#                                 then mp4_repair.exe on that name
#   win_lane_check.sh crosslock DIR MUX REPAIR NATIVE_BIN
#                                 a live recording by the Windows tool refused by the native ones, and
#                                 one by the native tool refused by the Windows ones (77: no native build)
#   win_lane_check.sh exports DLL only mp4_* and zt_mp4_* leave the DLL
set -eu
step=$1
dir=$2
fail=0

bad() {
  printf "FAIL: %s\n" "$*"
  fail=1
}

# One ffmpeg clip, through a temporary name so a broken run leaves nothing half-written.
clip() {
  out=$dir/$1
  shift
  ffmpeg -v error -nostdin -y "$@" "$out.tmp"
  mv "$out.tmp" "$out"
}

# ffprobe's value for one entry, e.g. value stream=codec_name v:0 file.
value() {
  ffprobe -v error -select_streams "$2" -show_entries "$1" -of default=nw=1:nk=1 "$3" | head -n 1
}

expect() {
  if [ "$3" != "$4" ]; then bad "$1: $2 is '$3', expected '$4'"; fi
}

# The decoded pictures of the recording equal those of the stream it was made from.
same_pictures() {
  a=$(ffmpeg -v error -nostdin -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}')
  b=$(ffmpeg -v error -nostdin -i "$2" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}')
  if [ -z "$a" ] || [ "$a" != "$b" ]; then bad "$1: decoded pictures differ from $2"; fi
}

no_decode_errors() {
  errors=$(ffmpeg -v error -nostdin -i "$1" -f null - 2>&1)
  if [ -n "$errors" ]; then bad "$1: decoding reports: $errors"; fi
}

# Waits until the journal $1 holds a batch of samples while the writer $2 lives (two minutes at most);
# on failure says so with the log $3, kills the writer and the feeder $4, and ends the step.
wait_for_batch() {
  i=0
  while [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -lt 2000 ]; do
    i=$((i + 1))
    if [ $i -gt 1200 ] || ! kill -0 "$2" 2>/dev/null; then
      bad "the writer wrote no journal batch: $(cat "$3")"
      kill -9 "$2" "$4" 2>/dev/null
      exit 1
    fi
    sleep 0.1
  done
}

case $step in
clips)
  mkdir -p "$dir"
  rm -f "$dir"/*.mp4 "$dir"/*.mov "$dir"/*.info
  clip clip.h264 -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p -bf 0 \
    -x264-params aud=1 -f h264
  clip clip.h265 -f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx265 -pix_fmt yuv420p \
    -x265-params bframes=0:aud=1:log-level=error -f hevc
  clip clip.aac -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a aac -f adts
  cp "$dir/clip.h264" "$dir/clip_ä.h264"
  ;;
probe)
  f=$dir/h264_aac.mp4
  expect "$f" brand "$(value format_tags=major_brand v:0 "$f")" isom
  expect "$f" "video codec" "$(value stream=codec_name v:0 "$f")" h264
  expect "$f" width "$(value stream=width v:0 "$f")" 320
  expect "$f" height "$(value stream=height v:0 "$f")" 240
  expect "$f" "video frames" "$(value stream=nb_frames v:0 "$f")" 50
  expect "$f" "audio codec" "$(value stream=codec_name a:0 "$f")" aac
  expect "$f" "sample rate" "$(value stream=sample_rate a:0 "$f")" 48000
  expect "$f" title "$(value format_tags=title v:0 "$f")" "wine lane"
  no_decode_errors "$f"
  same_pictures "$f" "$dir/clip.h264"

  f=$dir/h265_safe.mov
  expect "$f" brand "$(value format_tags=major_brand v:0 "$f")" "qt  "
  expect "$f" "video codec" "$(value stream=codec_name v:0 "$f")" hevc
  expect "$f" "codec tag" "$(value stream=codec_tag_string v:0 "$f")" hvc1
  expect "$f" "video frames" "$(value stream=nb_frames v:0 "$f")" 25
  no_decode_errors "$f"
  same_pictures "$f" "$dir/clip.h265"

  f=$dir/h264_large_journal.mp4
  if ! grep -q co64 "$f"; then bad "$f: no 64-bit chunk offsets"; fi
  if [ -e "$f.info" ]; then bad "$f.info: journal left after a clean close"; fi
  expect "$f" "video frames" "$(value stream=nb_frames v:0 "$f")" 50
  expect "$f" "audio codec" "$(value stream=codec_name a:0 "$f")" aac
  no_decode_errors "$f"
  same_pictures "$f" "$dir/clip.h264"
  # Non-ASCII names in and out, through the tool's UTF-16 arguments.
  f=$dir/Prüfung_日本.mp4
  expect "$f" "video frames" "$(value stream=nb_frames v:0 "$f")" 50
  if [ -e "$f.info" ]; then bad "$f.info: journal left after a clean close"; fi
  same_pictures "$f" "$dir/clip.h264"
  if [ $fail -eq 0 ]; then echo "4 recordings written under wine read back natively"; fi
  exit $fail
  ;;
killed)
  # mp4_mux.exe reads its video from a FIFO that stays open, so it cannot finish; it is killed once
  # its journal holds sample batches, and mp4_repair.exe rebuilds the recording by its non-ASCII name
  # (until it finishes, mp4_mux writes beside the output under <stem>.part0<ext>).
  mux=$3
  repair=$4
  root=$(cd "$(dirname "$0")/../../.." && pwd)
  win() { printf 'Z:%s' "$1" | tr / '\\'; }
  out=$dir/Aufnahme_ä日本.mp4
  rec=$dir/Aufnahme_ä日本.part0.mp4
  fifo=$dir/live.h264
  rm -f "$out" "$rec" "$rec.info" "$fifo"
  mkfifo "$fifo"
  # Held open for reading and writing: wine reads a FIFO without a writer as empty.
  exec 3<>"$fifo"
  "$root/scripts/winrun" "$mux" --journal --flush-interval 10 --video "$(win "$fifo")" "$(win "$out")" \
    >"$dir/killed.log" 2>&1 &
  pid=$!
  # More than the tool's first 4 MiB read, so it records while the FIFO stays open; fed from the
  # background, as a writer into a FIFO nobody reads would wait for ever.
  i=0
  while [ $i -lt 60 ]; do cat "$dir/clip.h264"; i=$((i + 1)); done >"$dir/live.feed"
  cat "$dir/live.feed" >&3 2>/dev/null &
  feeder=$!
  wait_for_batch "$rec.info" $pid "$dir/killed.log" $feeder
  kill -9 $pid
  wait $pid 2>/dev/null || true
  kill -9 $feeder 2>/dev/null || true
  exec 3>&-
  rm -f "$fifo" "$dir/live.feed"
  said=$("$root/scripts/winrun" "$repair" "$(win "$rec")" 2>&1) || bad "mp4_repair.exe failed: $said"
  case $said in *"repaired $(win "$rec")"*) ;; *) bad "mp4_repair.exe said: $said" ;; esac
  frames=$(value stream=nb_frames v:0 "$rec")
  if [ "${frames:-0}" -lt 10 ]; then bad "$rec: $frames video frames after the repair"; fi
  if [ -e "$out" ]; then bad "$out exists though mp4_mux.exe never finished"; fi
  no_decode_errors "$rec"
  rm -f "$rec.info"
  said=$("$root/scripts/winrun" "$repair" "$(win "$rec")" 2>&1) && bad "mp4_repair.exe without a journal succeeded"
  case $said in *"mp4_repair: no journal $(win "$rec").info"*) ;; *) bad "without a journal mp4_repair.exe said: $said" ;; esac
  if [ $fail -eq 0 ]; then echo "killed non-ASCII recording of $frames frames repaired under wine"; fi
  exit $fail
  ;;
crosslock)
  # The writers' lock is a byte-range lock on one byte far past the data: LockFileEx in the Windows
  # build (wine keeps it as a POSIX lock), an fcntl lock in the native one. Each order: one build
  # records from a FIFO that stays open; the other build's repair and second writer are refused in
  # words and change nothing; once the writer is killed the other build repairs the recording.
  mux=$3
  repair=$4
  native=$5
  if [ ! -x "$native/mp4_mux" ] || [ ! -x "$native/mp4_repair" ]; then
    echo "SKIP: the native tools are not built in $native (make test builds them)"
    exit 77
  fi
  root=$(cd "$(dirname "$0")/../../.." && pwd)
  win() { printf 'Z:%s' "$1" | tr / '\\'; }
  i=0
  while [ $i -lt 20 ]; do cat "$dir/clip.h264"; i=$((i + 1)); done >"$dir/cross.feed"
  for first in windows native; do
    out=$dir/cross_$first.mp4
    part=$dir/cross_$first.part0.mp4
    fifo=$dir/cross.h264
    rm -f "$out" "$part" "$part.info" "$fifo"
    mkfifo "$fifo"
    exec 3<>"$fifo"
    if [ $first = windows ]; then
      "$root/scripts/winrun" "$mux" --journal --flush-interval 10 --video "$(win "$fifo")" "$(win "$out")" \
        >"$dir/cross.log" 2>&1 &
    else
      "$native/mp4_mux" --journal --flush-interval 10 --video "$fifo" "$out" >"$dir/cross.log" 2>&1 &
    fi
    pid=$!
    cat "$dir/cross.feed" >&3 2>/dev/null &
    feeder=$!
    wait_for_batch "$part.info" $pid "$dir/cross.log" $feeder
    # Both builds, while the writer lives, through several spellings of one name: the other build's
    # and the writer's own build's repair and second writer are refused.
    name=$(basename "$out")
    pname=$(basename "$part")
    upper_name=$(printf '%s' "$name" | tr a-z A-Z)
    upper_pname=$(printf '%s' "$pname" | tr a-z A-Z)
    mkdir -p "$dir/sub"
    for target in "$part" "$dir/sub/../$pname"; do
      said=$("$native/mp4_repair" "$target" 2>&1) && bad "native repair of $target (live, $first) succeeded: $said"
      case $said in *"still being written by another program; nothing changed"*) ;; *) bad "native repair said: $said" ;; esac
    done
    for target in "$out" "$part" "$dir/sub/../$name"; do
      said=$("$native/mp4_mux" --video "$dir/clip.h264" "$target" 2>&1) && bad "native mux onto $target succeeded"
      case $said in *"being written by another program"*"; nothing changed"*) ;; *) bad "native mux said: $said" ;; esac
    done
    for target in "$(win "$part")" "$(win "$dir")\\$upper_pname" "$(win "$dir")\\sub\\..\\$pname"; do
      said=$("$root/scripts/winrun" "$repair" "$target" 2>&1) &&
        bad "Windows repair of $target (live, $first) succeeded: $said"
      case $said in *"still being written by another program; nothing changed"*) ;; *) bad "Windows repair said: $said" ;; esac
    done
    for target in "$(win "$out")" "$(win "$part")" "$(win "$dir")\\$upper_name" "$(win "$dir")\\sub\\..\\$name" \
      "$(win "$dir" | tr '\\' /)/$name"; do
      said=$("$root/scripts/winrun" "$mux" --video "$(win "$dir/clip.h264")" "$target" 2>&1) &&
        bad "Windows mux onto $target succeeded"
      case $said in *"being written by another program"*"; nothing changed"*) ;; *) bad "Windows mux onto $target said: $said" ;; esac
    done
    if ls "$dir" | grep -iq "^cross_$first\.part[1-9]"; then bad "a refused writer left a partial: $(ls "$dir")"; fi
    if [ -e "$out" ] || [ -e "$dir/cross_$first.part1.mp4" ]; then bad "a refused writer created a file"; fi
    kill -9 $pid
    wait $pid 2>/dev/null || true
    kill -9 $feeder 2>/dev/null || true
    exec 3>&-
    rm -f "$fifo"
    # The writer is gone: the other build repairs what it left.
    if [ $first = windows ]; then
      said=$("$native/mp4_repair" "$part" 2>&1) || bad "native repair after the kill failed: $said"
    else
      said=$("$root/scripts/winrun" "$repair" "$(win "$part")" 2>&1) || bad "Windows repair after the kill failed: $said"
    fi
    frames=$(value stream=nb_frames v:0 "$part")
    if [ "${frames:-0}" -lt 10 ]; then bad "$part: $frames video frames after the repair"; fi
    no_decode_errors "$part"
  done
  rm -f "$dir/cross.feed"
  if [ $fail -eq 0 ]; then echo "each build's live recording refused by the other build's repair and writer, both orders"; fi
  exit $fail
  ;;
exports)
  names=$(x86_64-w64-mingw32-objdump -p "$dir" | sed -n '/Ordinal\/Name Pointer/,/^$/p' |
    sed -n 's/^\t\[ *[0-9]*\] //p')
  count=$(printf '%s\n' "$names" | grep -c .)
  others=$(printf '%s\n' "$names" | grep -Ev '^(mp4|zt_mp4)_' || true)
  if [ -n "$others" ]; then bad "$dir exports more than the interface: $others"; fi
  for n in mp4_create_file mp4_create_file_ex mp4_close_file mp4_write_video_frame mp4_repair_file zt_mp4_open_ex; do
    if ! printf '%s\n' "$names" | grep -qx "$n"; then bad "$dir does not export $n"; fi
  done
  if [ $fail -eq 0 ]; then echo "$count exports, all mp4_* or zt_mp4_*"; fi
  exit $fail
  ;;
*)
  echo "usage: $0 clips|probe DIR | killed DIR MUX REPAIR | crosslock DIR MUX REPAIR NATIVE_BIN | exports DLL" >&2
  exit 2
  ;;
esac
