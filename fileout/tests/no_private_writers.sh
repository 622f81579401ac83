#!/bin/sh
# Files the user keeps are written through fileout/, locks between programs taken through card_lock/:
# code elsewhere that renames over a file, makes one exclusively or takes a lock of its own on one
# is a second copy the next fix would miss. Files not yet added to git are looked at too. Tests,
# fuzz targets and benchmarks make their fixtures as they need.
# usage: no_private_writers.sh <repository>
set -eu
cd "$1"
pattern='QSaveFile|QLockFile|\bflock\(|[^_a-zA-Z]rename\(|renameat|MoveFileEx|ReplaceFile|LockFileEx|F_OFD_SETLK|F_SETLK|O_EXCL|CREATE_NEW'
found=$(git grep --untracked -l -E "$pattern" -- '*.cpp' '*.cc' '*.h' '*.hpp' '*.c' ':!fileout/' ':!card_lock/' |
    grep -v -E '(^|/)tests/|_test\.|(^|/)test_|fuzz|^bench/' || true)
if [ -z "$found" ]; then
    echo "no private writers"
    exit 0
fi
for f in $found; do
    echo "FAIL: $f renames over, makes exclusively or locks a file by itself: use fileout/ or card_lock/"
done
exit 1
