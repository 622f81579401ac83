# Sourced inside a mount namespace of a test's own (scripts/own-mounts.sh) by a test that needs a
# /tmp of its own (a wine server of its own, whose socket folder is under /tmp): defines
# `private_tmp <folder>...`, which mounts an empty tmpfs over /tmp and binds each named folder that
# lay under /tmp back at its own path, so a checkout, a build or a test folder under /tmp stays
# where the test expects it. Source it before the mount: this file may itself lie under /tmp.
private_tmp() {
  # The old /tmp stays reachable through an open descriptor after the mount hides its name (and
  # mount must not resolve that descriptor's path, which would name the new /tmp).
  exec 9</tmp || return 1
  mount -t tmpfs tmpfs /tmp || return 1
  # Outer folders first, so a folder inside another stays visible; each with the mounts inside it.
  printf '%s\n' "$@" | awk '{ print length($0) "\t" $0 }' | sort -n | cut -f2- | while read -r kept; do
    case $kept in
      /tmp/*)
        mkdir -p "$kept" && mount --no-canonicalize --rbind "/proc/$$/fd/9/${kept#/tmp/}" "$kept" || exit 1 ;;
    esac
  done || return 1
  exec 9<&-
}
