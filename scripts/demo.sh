#!/usr/bin/env bash
# Builds everything and runs the main job on a generated demo data directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)"
rm -rf demo-data && mkdir -p demo-data
build/bin/qrvinit demo-data/data
for f in occur keyword expense directry notes; do build/bin/qrvdump "demo-data/data/$f"; done
