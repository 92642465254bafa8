#!/usr/bin/env bash
# Runs the explorer's test in headless Chromium (explorer_test.mjs); skips,
# with a "skipped: " line and exit code 77, when Node.js, Chromium or the
# npm packages (tests/browser/install.sh) are missing.
#
#   tests/browser/run.sh MOXBOOK_INFO MOXBOOK EXAMPLES_DIR SCREENSHOT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null; then
    echo "skipped: no Node.js (tools/install-deps.sh browser installs it)"
    exit 77
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
    echo "skipped: playwright-core is not installed (tests/browser/install.sh runs npm ci)"
    exit 77
fi
exec node "$here/explorer_test.mjs" --info "$1" --moxbook "$2" --examples "$3" --out "$4"
