"""Writes seed inputs for the LVS fuzz harness into the directory given: a settings byte, the
schematic's length (two bytes, little endian), the schematic text, then the GDS bytes."""

import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)

layout = (ROOT / "examples" / "chip.gds").read_bytes()
schematics = {
    "pass": (ROOT / "examples" / "chip.pic.yml").read_bytes(),
    "mistake": (ROOT / "examples" / "chip_mistake.pic.yml").read_bytes(),
    "cells": b"chip:\n  instances:\n    gc_in: grating_coupler_te\n  ports:\n    in: gc_in,o1\n",
}
# Settings: plain; short layer; connected layers with connection checks; everything, with a
# negative tolerance.
for bits in (0x30, 0x31, 0x36, 0x0F):
    for name, text in schematics.items():
        seed = struct.pack("<BH", bits, len(text)) + text + layout
        (out / f"{name}_{bits:02x}").write_bytes(seed)
