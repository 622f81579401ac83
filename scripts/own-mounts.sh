# Sourced by tests that mount a small tmpfs (a full or read-only disk) without touching the
# machine's mounts: sets `own_mounts` to a command that runs its arguments in a mount namespace of
# their own (as root, or as a user through a user namespace), or ends the test as skipped (77).
own_mounts="unshare -m --propagation private"
$own_mounts true 2>/dev/null || own_mounts="unshare -rm --propagation private"
if ! $own_mounts true 2>/dev/null; then
  echo "skipped: no mount namespace can be made here"
  exit 77
fi
