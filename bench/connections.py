"""Connection checks benchmark: the checks on the extraction of an LVS run on the generated
LVS chip, next to the whole run they extend."""

import json
import subprocess
import sys
from pathlib import Path

from lvs import ensure_lvs_chip
from run import DATA

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = ROOT / "build" / "bench"
# Timings on a shared machine vary from run to run; each is the fastest of a few.
RUNS = 3


def timing_program(build=BUILD):
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DORLIM_PYTHON=OFF", "-DORLIM_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "connection_timing"],
                   check=True, stdout=subprocess.DEVNULL)
    return build / "bench" / "connection_timing"


def bench_connection_checks(program=None):
    program = program or timing_program()
    gds, pic = ensure_lvs_chip(1)
    best = {}
    for _ in range(RUNS):
        out = subprocess.run([str(program), str(gds), str(pic)], check=True,
                             capture_output=True, text=True).stdout
        for k, v in json.loads(out).items():
            best[k] = min(best.get(k, v), v)
    print(f"connection_checks: ours={best['checks']:.3f}s lvs={best['lvs']:.3f}s "
          f"ratio={best['checks'] / best['lvs']:.3f} findings={best['findings']}")


CASES = {"connection_checks": bench_connection_checks}


if __name__ == "__main__":
    bench_connection_checks(Path(sys.argv[1]) if len(sys.argv) > 1 else None)
