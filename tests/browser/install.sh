#!/usr/bin/env bash
# Installs what the explorer's browser test needs: Chromium and Node.js from
# Debian (tools/install-deps.sh browser), then the locked npm packages here
# (npm ci: playwright-core, which drives the Chromium found on PATH; it
# downloads no browser of its own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../tools/install-deps.sh" browser
cd "$here"
npm ci --no-audit --no-fund
