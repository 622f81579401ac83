#!/usr/bin/env bash
# Runs a command in a locale, as a user of that locale starts it (LANG and LC_ALL set):
#   scripts/in-locale.sh de_DE.UTF-8 build/bin/module_tree --features build/lib/cxp_producer.cti
# Where the machine lacks the locale it says so and exits 77, which CTest reports as skipped
# (SKIP_RETURN_CODE 77): scripts/install-deps.sh makes de_DE.UTF-8 and tr_TR.UTF-8.
set -u
[ $# -ge 2 ] || { echo "usage: $0 LOCALE command [args...]" >&2; exit 2; }
wanted=$1
shift
# locale -a spells the code set in its own way (de_DE.utf8 for de_DE.UTF-8).
normal() { printf '%s\n' "$1" | tr 'A-Z' 'a-z' | sed 's/\.utf-8$/.utf8/'; }
if ! locale -a 2>/dev/null | while read -r l; do normal "$l"; done | grep -Fx "$(normal "$wanted")" >/dev/null; then
  echo "skipped: the locale $wanted is not installed on this machine (scripts/install-deps.sh makes de_DE.UTF-8 and tr_TR.UTF-8)"
  exit 77
fi
export LANG=$wanted LC_ALL=$wanted
exec "$@"
