#!/usr/bin/env bash
# Runs orlim on the bundled example chip: its ports and netlist, then the LVS check against
# its schematic and against a copy of the schematic with two mistakes.
set -uo pipefail
cd "$(dirname "$0")"
run() {
    echo "\$ $*"
    "$@"
    local status=$?
    echo "(exit status $status)"
    echo
}
run orlim extract-ports chip.gds
run orlim extract chip.gds
run orlim lvs chip.gds chip.pic.yml -f yaml
run orlim lvs chip.gds chip_mistake.pic.yml -f yaml
run orlim lvs chip.gds chip_mistake.pic.yml -o chip_mistake.lyrdb --html chip_mistake.html
echo "Open the markers next to the layout: klayout examples/chip.gds -m examples/chip_mistake.lyrdb"
echo "or the visual report in a browser: examples/chip_mistake.html"
