# Sourced by screen tests: another program (gentl_grab) acquires on the first card's camera, as a
# user's second program would, until the test's shell ends.
#   . scripts/hold-channel.sh; hold_channel <gentl_grab> <producer> <scenario> <work folder>
# The scenario gets a store (one card for every process) in the work folder, which also holds the
# card locks; PCIE_DMA_EMULATION and ZT_CARD_LOCK_DIR are exported for the programs started after.
# Returns once the grab has printed its third frame; ends the shell with status 1 (its words on
# standard error) when the grab ends before that.
hold_channel() {
  rm -rf "$4" && mkdir -p "$4/locks" || exit 1
  sed '0,/{/s//{"store": "store",/' "$3" >"$4/stored.json" || exit 1
  export PCIE_DMA_EMULATION="$4/stored.json" ZT_CARD_LOCK_DIR="$4/locks"
  "$1" "$2" --frames 4000000000 >"$4/grab.out" 2>"$4/grab.err" &
  hold_channel_pid=$!
  # TERM: a background job of a shell script ignores INT.
  trap 'kill $hold_channel_pid 2>/dev/null; wait $hold_channel_pid 2>/dev/null' EXIT
  until grep -q "^frame 3: " "$4/grab.out"; do
    if ! kill -0 "$hold_channel_pid" 2>/dev/null; then
      echo "gentl_grab ended before grabbing:" >&2
      cat "$4/grab.err" >&2
      exit 1
    fi
    sleep 0.1
  done
}
