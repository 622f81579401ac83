# Sourced by the one-machine tests. hold COMMAND...: starts a grab that acquires until it is
# stopped (the command is the program itself, or a function that execs it, so a kill reaches the
# program) and returns once its first frame is printed, its process in $first and its output in
# $out, a file of its own for each hold. release: stops it. The caller has $work and fail().
hold() {
  # A new file each time: the shell truncates the output in the background child, so a reused one
  # could still show the previous grab's first frame when the wait below begins.
  out=$(mktemp "$work/first.XXXXXX")
  "$@" --frames 1000000 --buffers 4 >"$out" 2>&1 &
  first=$!
  tries=0
  until grep -q '^frame 1:' "$out"; do
    kill -0 "$first" 2>/dev/null || fail "$1: the first grab ended: $(tr -d '\r' <"$out")"
    tries=$((tries + 1))
    [ $tries -lt 3000 ] || fail "$1: the first grab printed no frame: $(tr -d '\r' <"$out")"
    sleep 0.1
  done
}
release() {
  kill "$first"
  wait "$first" || true
  first=
}
