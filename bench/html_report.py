"""The visual LVS report on the LVS benchmark chip with 1,000 errors: the time `--html` adds
to `orlim lvs` and the report's size.

Run: python3 bench/run.py html_report
"""

import resource
import subprocess
import sys
import time

import lvs
from run import DATA, mb

ERRORS = 1000


def ensure_lvs_chip():
    """The benchmark chip, and its schematic with nets left out until 1,000 errors remain."""
    gds, pic = lvs.ensure_lvs_chip(1)
    failing = DATA / "lvs_chip_1000.pic.yml"
    if not failing.exists():
        lines = pic.read_text().splitlines(keepends=True)
        start = lines.index("nets:\n") + 1
        end = next(i for i in range(start, len(lines)) if not lines[i].startswith(("-", " ")))
        nets = (end - start) // 2
        # The generator's own mistakes give 26 errors; each dropped net gives four (the net
        # and the three routing pieces that no schematic net runs through any more).
        count = (ERRORS - 26) // 4
        step = nets // count
        dropped = set(range(0, step * count, step))
        kept = [ln for j in range(nets) if j not in dropped
                for ln in lines[start + 2 * j:start + 2 * j + 2]]
        failing.write_text("".join(lines[:start] + kept + lines[end:]))
    return gds, failing


def run_lvs(gds, pic, *extra):
    """Wall seconds and CPU seconds (user and system) of one run of the command line."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    run = subprocess.run([sys.executable, "-m", "orlim", "lvs", str(gds), str(pic),
                          "-o", str(DATA / "lvs_chip_1000.lyrdb"), *map(str, extra)],
                         capture_output=True, text=True)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return wall, cpu, run


def bench_html_report():
    gds, pic = ensure_lvs_chip()
    out = DATA / "lvs_chip_1000.html"
    plain, plain_cpu, plain_run = min((run_lvs(gds, pic) for _ in range(2)), key=lambda r: r[0])
    with_html, html_cpu, html_run = min((run_lvs(gds, pic, "--html", out) for _ in range(2)),
                                        key=lambda r: r[0])
    assert html_run.returncode == plain_run.returncode
    verdict = plain_run.stderr.strip().splitlines()[-1]
    # Wall times of a busy machine vary by seconds; the CPU time added is the steadier figure.
    print(f"html_report: ours={with_html - plain:.3f}s lvs={plain:.3f}s "
          f"cpu_ours={html_cpu - plain_cpu:.3f}s cpu_lvs={plain_cpu:.3f}s "
          f"size={mb(out.stat().st_size):.1f}MB ({verdict})")


CASES = {"html_report": bench_html_report}
