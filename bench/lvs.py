"""LVS benchmarks: the whole `orlim lvs` run against extraction plus conversion of the same
files, its scaling and peak memory, and what short detection adds against a flat merge of the
same layer by KLayout.

Each command runs as its own process (the console script, as users run it); times are the
fastest of RUNS runs, peaks the largest resident size of one run.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

from run import DATA, HERE, mb

RUNS = 3


def ensure_lvs_chip(scale=1):
    gds = DATA / f"lvs_{scale}x.gds"
    schematic = DATA / f"lvs_{scale}x.pic.yml"
    if not gds.exists() or not schematic.exists():
        DATA.mkdir(exist_ok=True)
        print(f"generating {gds.name} ...", file=sys.stderr)
        subprocess.run([sys.executable, str(HERE / "gen_lvs_chip.py"), str(gds), str(schematic),
                        "--scale", str(scale)], check=True, stderr=subprocess.DEVNULL)
    return gds, schematic


def run_once(args):
    """Wall seconds and peak resident bytes of one run of the command line."""
    t0 = time.perf_counter()
    proc = subprocess.Popen([sys.executable, "-m", "orlim", *map(str, args)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - t0
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        raise RuntimeError(f"orlim {' '.join(map(str, args))} ended with status {code}")
    return elapsed, usage.ru_maxrss * 1024


def best(args, runs=RUNS):
    results = [run_once(args) for _ in range(runs)]
    return min(r[0] for r in results), max(r[1] for r in results)


def lvs_args(gds, schematic, *extra):
    return ["lvs", gds, schematic, "-f", "json", "-o", DATA / "lvs_report.json", *extra]


def bench_lvs():
    gds, schematic = ensure_lvs_chip(1)
    ours, _ = best(lvs_args(gds, schematic))
    extract, _ = best(["extract", gds, "-o", DATA / "lvs_extract.yml"])
    convert, _ = best(["convert", schematic, "-o", DATA / "lvs_convert.yml"])
    print(f"lvs: ours={ours:.3f}s extract={extract:.3f}s convert={convert:.3f}s "
          f"ratio={ours / (extract + convert):.2f}")


def bench_lvs_scaling():
    one, _ = best(lvs_args(*ensure_lvs_chip(1)))
    two, _ = best(lvs_args(*ensure_lvs_chip(2)))
    print(f"lvs_scaling: 1x={one:.3f}s 2x={two:.3f}s ratio={two / one:.2f}")


def bench_lvs_memory():
    gds, schematic = ensure_lvs_chip(1)
    _, peak = best(lvs_args(gds, schematic), runs=1)
    inputs = gds.stat().st_size + schematic.stat().st_size
    print(f"lvs_memory: peak={mb(peak):.0f}MB inputs={mb(inputs):.0f}MB ratio={peak / inputs:.2f}")


KLAYOUT_MERGE = r"""
import sys, time
import klayout.db as db
layout = db.Layout()
layout.read(sys.argv[1])
layer = layout.layer(1, 0)
top = layout.top_cell()
t0 = time.perf_counter()
db.Region(top.begin_shapes_rec(layer)).merged()
print(time.perf_counter() - t0)
"""


def klayout_merge(gds):
    out = subprocess.run([sys.executable, "-c", KLAYOUT_MERGE, str(gds)], check=True,
                         capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])


def shorts_added(gds, schematic):
    without, _ = best(lvs_args(gds, schematic))
    with_layer, _ = best(lvs_args(gds, schematic, "--short-layer", "1,0"))
    return with_layer - without


def bench_shorts():
    gds, schematic = ensure_lvs_chip(1)
    ours = shorts_added(gds, schematic)
    peer = min(klayout_merge(gds) for _ in range(RUNS))
    print(f"shorts: ours={ours:.3f}s klayout_merge={peer:.3f}s ratio={ours / peer:.2f}")


def bench_shorts_scaling():
    one = shorts_added(*ensure_lvs_chip(1))
    two = shorts_added(*ensure_lvs_chip(2))
    print(f"shorts_scaling: 1x={one:.3f}s 2x={two:.3f}s ratio={two / one:.2f}")


CASES = {
    "lvs": bench_lvs,
    "lvs_scaling": bench_lvs_scaling,
    "lvs_memory": bench_lvs_memory,
    "shorts": bench_shorts,
    "shorts_scaling": bench_shorts_scaling,
}
