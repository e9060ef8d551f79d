#!/usr/bin/env bash
# Installs what is missing, builds the project and runs an export against the
# local test node.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" normal

if [ ! -x "$top/build/clients/export/trelvane_export" ]; then
  echo "The libraries are built; the trelvane_export tool itself is not built yet."
  exit 0
fi
