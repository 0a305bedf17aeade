"""The visual LVS report on the LVS benchmark chip with 1,000 errors: the time `--html` adds
to `orlim lvs` and the report's size.

Run: python3 bench/run.py html_report
"""

import subprocess
import sys
import time

from run import DATA, HERE, mb

ERRORS = 1000


def ensure_lvs_chip():
    """The benchmark chip, and its schematic with nets left out until 1,000 errors remain."""
    gds = DATA / "lvs_chip.gds"
    pic = DATA / "lvs_chip.pic.yml"
    if not gds.exists() or not pic.exists():
        DATA.mkdir(exist_ok=True)
        print(f"generating {gds.name} ...", file=sys.stderr)
        subprocess.run([sys.executable, str(HERE / "gen_lvs_chip.py"), str(gds), str(pic)],
                       check=True, stderr=subprocess.DEVNULL)
    failing = DATA / "lvs_chip_1000.pic.yml"
    if not failing.exists():
        lines = pic.read_text().splitlines(keepends=True)
        start = lines.index("nets:\n") + 1
        end = next(i for i in range(start, len(lines)) if not lines[i].startswith(("-", " ")))
        nets = (end - start) // 2
        # The generator's own mistakes give a handful of errors; each dropped net gives one.
        step = nets // ERRORS
        dropped = set(range(0, step * (ERRORS - 10), step))
        kept = [ln for j in range(nets) if j not in dropped
                for ln in lines[start + 2 * j:start + 2 * j + 2]]
        failing.write_text("".join(lines[:start] + kept + lines[end:]))
    return gds, failing


def run_lvs(gds, pic, *extra):
    t0 = time.perf_counter()
    run = subprocess.run([sys.executable, "-m", "orlim", "lvs", str(gds), str(pic), "-f", "yaml",
                          "-o", "/dev/null", *map(str, extra)], capture_output=True, text=True)
    return time.perf_counter() - t0, run


def bench_html_report():
    gds, pic = ensure_lvs_chip()
    out = DATA / "lvs_chip_1000.html"
    plain, plain_run = min((run_lvs(gds, pic) for _ in range(2)), key=lambda r: r[0])
    with_html, html_run = min((run_lvs(gds, pic, "--html", out) for _ in range(2)),
                              key=lambda r: r[0])
    assert html_run.stdout == plain_run.stdout and html_run.returncode == plain_run.returncode
    verdict = plain_run.stderr.strip().splitlines()[-1]
    print(f"html_report: ours={with_html - plain:.3f}s lvs={plain:.3f}s "
          f"size={mb(out.stat().st_size):.1f}MB ({verdict})")


CASES = {"html_report": bench_html_report}
