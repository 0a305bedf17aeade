#!/usr/bin/env bash
# Runs orlim on the bundled example chip.
set -euo pipefail
cd "$(dirname "$0")"
echo "$ orlim extract-ports chip.gds"
orlim extract-ports chip.gds
echo
echo "$ orlim extract chip.gds"
orlim extract chip.gds
echo
echo "$ orlim lvs chip.gds chip.pic.yml"
orlim lvs chip.gds chip.pic.yml -o chip.lyrdb
echo
echo "$ orlim lvs chip.gds chip_mistake.pic.yml --html chip_mistake.html"
orlim lvs chip.gds chip_mistake.pic.yml -o chip_mistake.lyrdb --html chip_mistake.html || true
