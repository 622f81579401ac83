#!/bin/sh
# The scan for private writers on a repository of its own: a new file (not yet added to git) that
# renames over a file, makes one exclusively or takes a lock by itself is found and named; the same
# code in fileout/, card_lock/ or a test is not, nor is a file that writes nothing.
# usage: no_private_writers_fixture.sh <no_private_writers.sh> <work folder>
set -eu
scan=$1
work=$2
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/src" "$work/fileout/src" "$work/card_lock/src" "$work/src/tests"
cd "$work"
git init -q .
printf 'int add(int a, int b) { return a + b; }\n' >src/clean.cpp
git add src/clean.cpp
git -c user.name=t -c user.email=t@t commit -q -m clean
out=$(sh "$scan" "$work") || fail "a clean repository was refused: $out"

# One row: a file name, then the line it holds.
for row in 'saver.cpp|  std::rename(tmp.c_str(), path.c_str());' \
           'fs_saver.cpp|  fs::rename(tmp, path, ec);' \
           'maker.c|  int fd = open(p, O_WRONLY | O_CREAT | O_EXCL, 0666);' \
           'locker.cpp|  if (flock(fd, LOCK_EX) != 0) return false;' \
           'fcntl_locker.cpp|  fcntl(fd, F_OFD_SETLK, &l);' \
           'win_saver.cpp|  MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);' \
           'win_maker.cpp|  CreateFileW(p, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);' \
           'qt_saver.cpp|  QSaveFile file(path);' \
           'header.hpp|  inline void swap_in() { ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }'; do
    name=${row%%|*}
    printf '%s\n' "${row#*|}" >"src/$name"
    rc=0
    out=$(sh "$scan" "$work") || rc=$?
    [ "$rc" -eq 1 ] || fail "src/$name: exit status $rc"
    case $out in
        *"FAIL: src/$name renames over, makes exclusively or locks a file by itself"*) ;;
        *) fail "src/$name not named: $out" ;;
    esac
    rm "src/$name"
done

# The homes and the tests may.
printf '  std::rename(a, b);\n' >fileout/src/os.cpp
printf '  fcntl(fd, F_OFD_SETLK, &l);\n' >card_lock/src/lock.cpp
printf '  int fd = open(p, O_CREAT | O_EXCL);\n' >src/tests/fixture.cpp
out=$(sh "$scan" "$work") || fail "the homes or a test were refused: $out"
echo "no private writers fixture: passed"
