#!/usr/bin/env bash
# Installs what is missing and builds the project into build/. The export tool
# is not in the tree yet: until it is, the script says so after the build and
# stops (running an export against a local test node comes with the tool).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" normal

if [ ! -x "$top/build/clients/export/trelvane_export" ]; then
  echo "The libraries are built; the trelvane_export tool itself is not built yet."
  exit 0
fi
