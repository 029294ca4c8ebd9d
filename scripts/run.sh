#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Reader.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh normal
exec build/normal/host/quorvane-reader
