#!/bin/sh
# The one-home scan on a small tree: it passes a clean tree, and fails one that folds case with the
# C library or encodes UTF-8 by hand, naming the file and line; an allow-list entry with its reason
# lets a file pass, one without a reason or no longer needed does not.
# usage: one_home_finds_a_copy_test.sh <one_home_scan.sh>
set -u
scan=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null; exit 1; }
mkdir -p "$work/tree/app" "$work/tree/text/src"
printf '%s\n' '#include "text/text.hpp"' 'bool tif(std::string_view n) { return txt::has_extension_ci(n, ".tif"); }' \
  >"$work/tree/app/clean.cpp"
printf '%s\n' 'out += static_cast<char>(0xC0 | (c >> 6));' >"$work/tree/text/src/utf.cpp"  # the library's own
: >"$work/allowed.txt"
sh "$scan" "$work/tree" "$work/allowed.txt" >"$work/out.txt" 2>&1 || fail "a clean tree did not pass"
printf '%s\n' 'int main() {' '  char c = argv[1][0];' '  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));' '}' \
  >"$work/tree/app/folds.cpp"
printf '%s\n' 'void put(std::string& out, unsigned c) {' '  out += static_cast<char>(0xE0 | (c >> 12));' '}' \
  >"$work/tree/app/encodes.h"
if sh "$scan" "$work/tree" "$work/allowed.txt" >"$work/out.txt" 2>&1; then fail "copies were not found"; fi
grep -q '^app/folds.cpp (fold): 3:' "$work/out.txt" || fail "the tolower was not named with its line"
grep -q '^app/encodes.h (encoder): 2:' "$work/out.txt" || fail "the encoder was not named with its line"
printf '%s\n' '# kept for a test' 'app/folds.cpp fold the test feeds C-library folding on purpose' \
  'app/encodes.h encoder a fixture of an older encoder' >"$work/allowed.txt"
sh "$scan" "$work/tree" "$work/allowed.txt" >"$work/out.txt" 2>&1 || fail "allowed files did not pass"
printf '%s\n' 'app/folds.cpp fold' 'app/encodes.h encoder kept' 'app/clean.cpp fold gone' >"$work/allowed.txt"
if sh "$scan" "$work/tree" "$work/allowed.txt" >"$work/out.txt" 2>&1; then fail "a bad allow-list passed"; fi
grep -q 'app/folds.cpp fold gives no reason' "$work/out.txt" || fail "an entry without a reason was taken"
grep -q 'app/clean.cpp fold is no longer needed' "$work/out.txt" || fail "a stale entry was taken"
echo "one home scan test passed"
