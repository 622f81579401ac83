#!/bin/sh
# Text has one home (text/): a source file elsewhere that folds case with the C library (whose
# answer follows the process locale: tolower('I') is 'I' in Turkish) or holds its own UTF-8/UTF-16
# encoder or conversion call fails this scan, unless the allow-list names the file, the kind and why.
# usage: one_home_scan.sh <source root> <allow-list>
# Allow-list lines: <path from the root> <fold|encoder> <reason>; '#' starts a comment.
# One grep over the tree per kind, the allow-list applied afterwards: a few processes in all, so the
# scan takes seconds on a small or busy machine.
set -u
root=$1 allowed=$2
# Case folding by the C library, or by hand (c - 'A' + 'a').
fold="(^|[^_A-Za-z0-9.>])(std::|::)?(tolower|toupper|towlower|towupper|_tolower|_toupper|strcasecmp|strncasecmp|_stricmp|_strnicmp|_wcsicmp|_wcsnicmp|wcscasecmp|strlwr|strupr|_strlwr|_strupr)[[:space:]]*[(),;]|'[Aa]'[[:space:]]*[-+][[:space:]]*'[Aa]'"
# A UTF-8 encoder or decoder (lead bytes), UTF-16 surrogates put together, a conversion call.
encoder='0x[CEFcef]0[[:space:]]*\|[[:space:]]*\(|&[[:space:]]*0x[EFef][08]\)[[:space:]]*==[[:space:]]*0x[CEce]0|0xDC00[[:space:]]*\+|-[[:space:]]*0xDC00|MultiByteToWideChar|WideCharToMultiByte|wstring_convert|codecvt_utf|std::codecvt'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root" || exit 2
# Every source file of the tree (build folders and version control left out); the library's own
# folder is dropped below.
scan() {  # scan <kind> <pattern>: "kind<TAB>file<TAB>line: text" for every hit
  grep -rnE --exclude-dir=.git --exclude-dir='build*' --exclude-dir=node_modules \
      --include='*.c' --include='*.cc' --include='*.cpp' --include='*.cxx' --include='*.h' \
      --include='*.hpp' --include='*.mm' -e "$2" . 2>/dev/null |
    sed -e 's|^\./||' -e "s|^\([^:]*\):\([0-9]*\):|$1	\1	\2: |"
}
{ scan fold "$fold"; scan encoder "$encoder"; } | grep -v '^[a-z]*	text/' >"$work/hits"
grep -v '^[[:space:]]*#' "$allowed" >"$work/allowed"
# A hit outside the allow-list is a copy; an entry without its reason, or for a file that no longer
# needs it, is a fault too.
awk -F'\t' -v allowed="$work/allowed" -v list="$allowed" '
  BEGIN {
    while ((getline line < allowed) > 0) {
      n = split(line, w, /[ \t]+/)
      if (line ~ /^[ \t]*$/) continue
      i = 1; while (w[i] == "" && i <= n) i++
      key = w[i] " " w[i + 1]
      entry[key] = 1
      reason[key] = (n >= i + 2 && w[i + 2] != "")
      order[++count] = key
    }
  }
  { key = $2 " " $1; seen[key] = 1
    if (!(key in entry) || !reason[key]) print $2 " (" $1 "): " $3 }
  END {
    for (k = 1; k <= count; k++) {
      key = order[k]
      if (!reason[key]) print "allow-list: " key " gives no reason"
      if (!(key in seen)) print "allow-list: " key " is no longer needed"
    }
  }' "$work/hits" >"$work/found"
if [ -s "$work/found" ]; then
  echo "Case folding that follows the locale, or a UTF-8/UTF-16 encoder, outside text/ (use text/text.hpp,"
  echo "or name the file in $allowed with the reason):"
  cat "$work/found"
  exit 1
fi
echo "one home scan passed"
