#!/bin/sh
# Files the user keeps are written through fileout/, locks between programs taken through card_lock/:
# code elsewhere that renames over a file, or takes a lock of its own on one, is a second copy the
# next fix would miss. The files below still hold such a copy and are to be moved; one more fails
# this check, and one moved must be struck from the list (so it never grows back).
# usage: no_private_writers.sh <repository>
set -eu
cd "$1"
pattern='QSaveFile|QLockFile|\bflock\(|[^_a-zA-Z]rename\(|renameat2|MoveFileEx|LockFileEx|F_OFD_SETLK|F_SETLK'
still_to_move='gentl_datastream/src/ds_recorder.cpp
gentl_producer/src/tl_config.cpp
tools/common/library_output_posix.cpp
tools/common/library_output_win.cpp
windows/mp4/tools/mp4_mux.cpp'
found=$(git grep -l -E "$pattern" -- '*.cpp' '*.h' '*.hpp' '*.c' ':!fileout/' ':!card_lock/' |
    grep -v -E '/tests/|_test\.|/test_|fuzz|^bench/' || true)
fail=0
for f in $found; do
    printf '%s\n' "$still_to_move" | grep -qx "$f" ||
        { echo "FAIL: $f renames over or locks a file by itself: use fileout/ or card_lock/"; fail=1; }
done
for f in $still_to_move; do
    printf '%s\n' "$found" | grep -qx "$f" || { echo "FAIL: $f is moved: strike it from the list"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "no private writers beyond the list"
exit "$fail"
