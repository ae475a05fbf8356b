#!/usr/bin/env bash
# The installed unit starts the installed program, whatever prefix the install is given, and
# keeps its sandbox: an install into a folder of its own, the unit read back from there.
#
#   installed_unit.sh BUILD_DIR
set -euo pipefail

build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

for prefix in /usr /opt/marbloon; do
  DESTDIR="$root$prefix-tree" cmake --install "$build" --prefix "$prefix" >/dev/null
  unit="$root$prefix-tree/lib/systemd/system/marbloon-board.service"
  program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  if [[ "$program" != "$prefix/bin/marbloon-board" || ! -x "$root$prefix-tree$program" ]]; then
    echo "installed with --prefix $prefix, the unit starts \"$program\", which the install did not put there" >&2
    exit 1
  fi
done

# systemd's own rating of the sandbox, where it can rate a unit file offline: a line dropped
# from the unit shows as a worse exposure.
if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
  exposure=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null |
    sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\).*/\1/p')
  echo "systemd-analyze security: exposure $exposure"
  if ! awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 1.5) }'; then
    echo "the unit's exposure is ${exposure:-unknown}, more than 1.5: a protection is gone" >&2
    exit 1
  fi
fi
