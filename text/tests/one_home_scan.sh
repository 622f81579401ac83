#!/bin/sh
# Text has one home (text/): a source file elsewhere that folds case with the C library (whose
# answer follows the process locale: tolower('I') is 'I' in Turkish) or holds its own UTF-8/UTF-16
# encoder or conversion call fails this scan, unless the allow-list names the file, the kind and why.
# usage: one_home_scan.sh <source root> <allow-list>
# Allow-list lines: <path from the root> <fold|encoder> <reason>; '#' starts a comment.
set -u
root=$1 allowed=$2
# Case folding by the C library, or by hand (c - 'A' + 'a').
fold="(^|[^_A-Za-z0-9.>])(std::|::)?(tolower|toupper|towlower|towupper|_tolower|_toupper|strcasecmp|strncasecmp|_stricmp|_strnicmp|_wcsicmp|_wcsnicmp|wcscasecmp|strlwr|strupr|_strlwr|_strupr)[[:space:]]*[(),;]|'[Aa]'[[:space:]]*[-+][[:space:]]*'[Aa]'"
# A UTF-8 encoder or decoder (lead bytes), UTF-16 surrogates put together, a conversion call.
encoder='0x[CEFcef]0[[:space:]]*\|[[:space:]]*\(|&[[:space:]]*0x[EFef][08]\)[[:space:]]*==[[:space:]]*0x[CEce]0|0xDC00[[:space:]]*\+|-[[:space:]]*0xDC00|MultiByteToWideChar|WideCharToMultiByte|wstring_convert|codecvt_utf|std::codecvt'
found=$(mktemp)
trap 'rm -f "$found"' EXIT
cd "$root" || exit 2
# Every source file of the tree but the library's own, build folders and version control.
find . \( -name .git -o -name 'build*' -o -name node_modules -o -path ./text \) -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.h' -o -name '*.hpp' -o -name '*.mm' \) \
    -print | sed 's|^\./||' | sort | while read -r file; do
  for kind in fold encoder; do
    if [ $kind = fold ]; then pattern=$fold; else pattern=$encoder; fi
    grep -nE "$pattern" "$file" >/dev/null 2>&1 || continue
    if grep -v '^[[:space:]]*#' "$allowed" | awk -v f="$file" -v k="$kind" '$1 == f && $2 == k && NF > 2 { ok = 1 } END { exit !ok }'; then
      continue
    fi
    grep -nE "$pattern" "$file" | sed "s|^|$file ($kind): |" >>"$found"
  done
done
# An allow-list entry without its reason, or for a file that no longer needs it, is a fault too.
grep -v '^[[:space:]]*#' "$allowed" | while read -r file kind reason; do
  [ -n "$file" ] || continue
  [ -n "$reason" ] || echo "allow-list: $file $kind gives no reason" >>"$found"
  if [ "$kind" = fold ]; then pattern=$fold; else pattern=$encoder; fi
  [ -f "$file" ] && grep -qE "$pattern" "$file" || echo "allow-list: $file $kind is no longer needed" >>"$found"
done
if [ -s "$found" ]; then
  echo "Case folding that follows the locale, or a UTF-8/UTF-16 encoder, outside text/ (use text/text.hpp,"
  echo "or name the file in $allowed with the reason):"
  cat "$found"
  exit 1
fi
echo "one home scan passed"
