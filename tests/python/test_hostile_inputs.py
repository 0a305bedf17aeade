"""Hostile and extreme inputs: clear errors instead of aborts, bounded memory, output that is
never lost or half-written, warnings for what extraction merges or drops.

Cases that could exhaust memory run in a child interpreter under an address-space limit, so a
regression fails the test instead of the machine."""

import math
import os
import resource
import struct
import subprocess
import sys
import textwrap

import gdstk
import pytest

from conftest import add_port_metadata, build_chip, named
from rdb_check import load_rdb

import _orlim

LIMIT = 1 << 30  # address space of a bounded child


def run_bounded(code, limit=LIMIT, timeout=60):
    """Runs Python code in a child with `limit` bytes of address space."""
    def bound():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], preexec_fn=bound,
                          capture_output=True, text=True, timeout=timeout, env=env)


def call_bounded(call, limit=LIMIT):
    """Evaluates `call` (an _orlim expression) in a bounded child; gives the exception's type
    and text, or 'ok'."""
    done = run_bounded(f"""
        import _orlim
        try:
            {call}
            print("ok")
        except Exception as e:
            print(type(e).__name__, e)
    """, limit)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


# --- GDS bytes built by hand, for records that layout libraries refuse to write ------------

def rec(rtype, dtype, data=b""):
    return struct.pack(">HBB", 4 + len(data), rtype, dtype) + data


def real8(v):
    if v == 0:
        return bytes(8)
    sign = 0x80 if v < 0 else 0
    v = abs(v)
    exp = 64
    while v >= 1:
        v /= 16
        exp += 1
    while v < 1 / 16:
        v *= 16
        exp -= 1
    mant = int(v * (1 << 56))
    return bytes([sign | exp]) + mant.to_bytes(7, "big")


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return b + (b"\0" if len(b) % 2 else b"")


def i16(*v):
    return struct.pack(f">{len(v)}h", *v)


def i32(*v):
    return struct.pack(f">{len(v)}i", *v)


def library(structures, dbu=1e-9):
    """HEADER .. UNITS, the given structure bodies (name, element bytes), ENDLIB."""
    out = rec(0x00, 2, i16(600)) + rec(0x01, 2, i16(*[0] * 12)) + rec(0x02, 6, text("lib"))
    out += rec(0x03, 5, real8(dbu / 1e-6) + real8(dbu))
    for name, body in structures:
        out += rec(0x05, 2, i16(*[0] * 12)) + rec(0x06, 6, text(name)) + body + rec(0x07, 0)
    return out + rec(0x04, 0)


def sref(cell, x=0, y=0, name=None):
    out = rec(0x0A, 0) + rec(0x12, 6, text(cell)) + rec(0x10, 3, i32(x, y))
    if name is not None:
        out += rec(0x2B, 2, i16(0)) + rec(0x2C, 6, text(name))
    return out + rec(0x11, 0)


def aref(cell, cols, rows, pitch=1000):
    return (rec(0x0B, 0) + rec(0x12, 6, text(cell)) + rec(0x13, 2, i16(cols, rows)) +
            rec(0x10, 3, i32(0, 0, cols * pitch, 0, 0, rows * pitch)) + rec(0x11, 0))


# --- 1. Never abort ------------------------------------------------------------------------

def test_out_of_memory_is_an_error_at_both_fronts(tmp_path):
    # Within every input limit, but more than the child may have.
    path = tmp_path / "big.gds"
    path.write_bytes(library([("unit", b""), ("top", aref("unit", 4000, 4000))]))
    limit = 512 << 20
    assert call_bounded(f"_orlim.extract_netlist({str(path)!r})", limit).startswith(
        "MemoryError out of memory")
    done = run_bounded(f"import _orlim; _orlim.cli(['orlim', 'extract', {str(path)!r}])", limit)
    assert done.returncode == 1
    assert done.stderr.startswith("Error: out of memory"), done.stderr


def yaml_file(tmp_path, name, body):
    path = tmp_path / name
    path.write_text(textwrap.dedent(body))
    return path


def flattening_bomb(levels=40):
    cells = {f"c{i}": {"instances": {"u": f"c{i + 1}", "v": f"c{i + 1}"}}
             for i in range(levels)}
    cells[f"c{levels}"] = {"instances": {"w": "leaf"}}
    import yaml
    return yaml.safe_dump(cells)


@pytest.mark.parametrize("name,body,expected", [
    ("wide.yml", "instances:\n  a: {component: x, array: {columns: 1000000000, rows: 1}}\n",
     "array of 1000000000 x 1 instances exceeds the limit"),
    ("square.yml", "instances:\n  a: {component: x, array: {columns: 100000, rows: 100000}}\n",
     "array of 100000 x 100000 instances exceeds the limit"),
    ("overflow.yml",
     "instances:\n  a: {component: x, array: {columns: 18446744073709551615, rows: 3}}\n",
     "exceeds the limit of 1000000 per instance"),
    ("many.yml", "instances:\n" + "".join(
        f"  a{i}: {{component: x, array: {{columns: 1000, rows: 1000}}}}\n" for i in range(11)),
     "instances expand to more than 10000000"),
    ("bomb.yml", flattening_bomb(), "hierarchy too large: flattening it would produce more "
     "than 10000000 instances"),
    ("alias.yml", "a: &x " + "y" * (1 << 20) + "\nb: [" + ", ".join(["*x"] * 20000) + "]\n",
     "repetition limit exceeded"),
], ids=lambda v: v if isinstance(v, str) and v.endswith(".yml") else "")
def test_schematic_sizes_are_bounded(tmp_path, name, body, expected):
    path = tmp_path / name
    path.write_text(body)
    out = call_bounded(f"_orlim.load_schematics([{str(path)!r}])")
    assert out.startswith("ValueError") and expected in out, out


def test_layout_sizes_are_bounded(tmp_path):
    arrays = tmp_path / "arrays.gds"
    arrays.write_bytes(library([("unit", b""), ("top", aref("unit", 9999, 10000))]))
    out = call_bounded(f"_orlim.extract_netlist({str(arrays)!r})")
    assert out.startswith("ValueError") and "too many instances" in out, out
    # Bare element headers: the count of them must not reserve memory before validation.
    headers = tmp_path / "headers.gds"
    head = library([])[:-4] + rec(0x05, 2, i16(*[0] * 12)) + rec(0x06, 6, text("top"))
    headers.write_bytes(head + rec(0x0A, 0) * (16 << 20))
    for fn in ("extract_netlist", "extract_ports"):
        out = call_bounded(f"_orlim.{fn}({str(headers)!r})", 768 << 20)
        assert out.startswith("ValueError") and f"byte offset {len(head) + 4}" in out, out


@pytest.mark.parametrize("call", [
    "_orlim.cli(Liar())",
    "_orlim.load_schematics(Liar())",
    "_orlim.simplify('{}', Liar())",
])
def test_claimed_lengths_reserve_nothing(call):
    done = run_bounded(f"""
        import _orlim
        class Liar:
            def __len__(self):
                return 10**9
            def __getitem__(self, i):
                raise IndexError(i)
        try:
            {call}
        except Exception as e:
            print(type(e).__name__)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() in ("IndexError", "TypeError", "ValueError")


@pytest.mark.parametrize("call", [
    "_orlim.extract_netlist('/dev/zero')",
    "_orlim.extract_ports('/dev/urandom')",
    "_orlim.load_schematics(['/dev/zero'])",
])
def test_endless_devices_stop_at_the_first_invalid_byte(call):
    assert call_bounded(call).startswith("ValueError")


@pytest.mark.parametrize("dbu", [1e-76, 0.0, -1e-9, 1.0])
def test_unphysical_database_units_are_refused(tmp_path, dbu):
    path = tmp_path / "units.gds"
    path.write_bytes(library([("top", b"")], dbu=dbu))
    with pytest.raises(ValueError, match="database unit"):
        _orlim.extract_netlist(str(path))


# --- 2. Never lose or half-write output -------------------------------------------------

@pytest.fixture
def netlist_yaml(tmp_path, chip_gds):
    path = tmp_path / "net.yml"
    path.write_text(_orlim.extract_netlist(str(chip_gds)))
    return path


@pytest.mark.parametrize("args", [
    ["extract", "{gds}"], ["extract-ports", "{gds}"], ["convert", "{net}"],
    ["simplify", "{net}", "--remove-twoports", "all"], ["--help"],
])
def test_failed_write_to_stdout_is_an_error(chip_gds, netlist_yaml, args):
    args = [a.format(gds=chip_gds, net=netlist_yaml) for a in args]
    with open("/dev/full", "w") as full:
        done = subprocess.run([sys.executable, "-m", "orlim", *args], stdout=full,
                              stderr=subprocess.PIPE, text=True)
    assert done.returncode == 1
    assert done.stderr.startswith("Error: ") and "No space left" in done.stderr


@pytest.mark.parametrize("args,victim", [
    (["extract", "{gds}", "-o", "{gds}"], "gds"),
    (["extract-ports", "{gds}", "-o", "{gds}"], "gds"),
    (["convert", "{net}", "-o", "{net}"], "net"),
    (["simplify", "{net}", "--remove-twoports", "all", "-o", "{link}"], "net"),
    (["lvs", "{gds}", "chip:{net}", "-o", "{net}"], "net"),
])
def test_output_that_is_an_input_is_refused(orlim, tmp_path, chip_gds, netlist_yaml, args,
                                            victim):
    link = tmp_path / "link.yml"
    link.symlink_to(netlist_yaml)
    paths = {"gds": chip_gds, "net": netlist_yaml, "link": link}
    before = paths[victim].read_bytes()
    done = orlim(*[a.format(**paths) for a in args])
    assert done.returncode == 1
    assert "is the input file" in done.stderr
    assert paths[victim].read_bytes() == before


def test_failed_write_keeps_the_previous_output(tmp_path, chip_gds):
    out = tmp_path / "out.yml"
    out.write_text("previous\n")

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))
    done = subprocess.run([sys.executable, "-m", "orlim", "extract", str(chip_gds), "-o",
                           str(out)], preexec_fn=small_files, capture_output=True, text=True)
    assert done.returncode == 1 and done.stderr.startswith("Error: ")
    assert out.read_text() == "previous\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["chip.gds", "out.yml"]
    # And a run that succeeds replaces it whole.
    done = subprocess.run([sys.executable, "-m", "orlim", "extract", str(chip_gds), "-o",
                           str(out)], capture_output=True, text=True)
    assert done.returncode == 0
    assert out.read_text() == _orlim.extract_netlist(str(chip_gds))


# --- 3. No silent truncation -------------------------------------------------------------

def test_nul_byte_in_yaml_is_an_error_with_its_place(tmp_path):
    path = tmp_path / "nul.yml"
    path.write_bytes(b"instances:\n  a: x\n  b: y\n\0\nnets: []\n")
    with pytest.raises(ValueError, match="line 4 column 1"):
        _orlim.load_schematics([str(path)])


def test_nul_byte_in_path_is_refused(orlim, tmp_path, chip_gds):
    (tmp_path / "a").write_bytes(chip_gds.read_bytes())
    bad = str(tmp_path / "a") + "\0b.gds"
    for call in (lambda: _orlim.extract_ports(bad), lambda: _orlim.extract_netlist(bad),
                 lambda: _orlim.load_schematics([bad])):
        with pytest.raises(ValueError, match="null byte"):
            call()
    done = run_bounded(f"import _orlim; _orlim.cli(['orlim', 'extract', {bad!r}])")
    assert done.returncode == 1 and done.stderr.startswith("Error: ") and "NUL" in done.stderr


# --- 4. Linear time on hostile layouts ---------------------------------------------------

def two_port_cell(lib):
    cell = lib.new_cell("wg")
    cell.add(gdstk.rectangle((0, -0.25), (10, 0.25)))
    add_port_metadata(lib, cell, [("o1", 0, 0, 180), ("o2", 10000, 0, 0)])
    return cell


def test_crowded_spot_is_refused(tmp_path, new_library):
    cell = two_port_cell(new_library)
    top = new_library.new_cell("top")
    for _ in range(5000):
        top.add(gdstk.Reference(cell, (0, 0)))
    stacked = tmp_path / "stacked.gds"
    new_library.write_gds(str(stacked))
    with pytest.raises(ValueError, match=r"5000 ports lie within the tolerance \(1 nm\) of the "
                                         r"spot \(0, 0\)"):
        _orlim.extract_netlist(str(stacked))

    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = two_port_cell(lib)
    lib.new_cell("grid").add(gdstk.Reference(cell, (0, 0), columns=100, rows=100,
                                              spacing=(20, 20)))
    grid = tmp_path / "grid.gds"
    lib.write_gds(str(grid))
    assert _orlim.extract_netlist(str(grid))  # far apart: fine
    with pytest.raises(ValueError, match="20000 ports lie within the tolerance"):
        _orlim.extract_netlist(str(grid), tolerance_nm=10**12)


# --- 5. Say what was merged or dropped ---------------------------------------------------

def test_merges_and_drops_are_warned_on_the_command_line(orlim, tmp_path):
    # Names that differ only in invalid UTF-8 bytes decode to the same text.
    body = (sref("wg", 0, 0, "same") + sref("wg", 50000, 0, "same") +
            sref("wg", 0, 9000, b"n\xff") + sref("wg", 0, 9900, b"n\xfe") +
            sref("ghost", 0, 0) + aref("wg", 0, 2) + aref("wg", -1, 3))
    path = tmp_path / "odd.gds"
    path.write_bytes(library([("wg", b""), ("top", body)]))
    done = orlim("extract", path)
    assert done.returncode == 0
    warnings = [l for l in done.stderr.splitlines() if l.startswith("Warning: ")]
    assert len(warnings) == 5, done.stderr
    assert "named 'same'" in warnings[0] and "merged" in warnings[0]
    assert "named 'n\ufffd'" in warnings[1] and "merged" in warnings[1]
    assert "'ghost'" in warnings[2] and "does not define" in warnings[2]
    assert "0 columns and 2 rows" in warnings[3] and "-1 columns and 3 rows" in warnings[4]
    # Python stays silent; the result is the same.
    assert _orlim.extract_netlist(str(path)) + "\n" == done.stdout
    # The check reads the layout the same way and says so too.
    schematic = tmp_path / "top.yml"
    schematic.write_text("instances:\n  same: wg\n")
    checked = orlim("lvs", path, schematic, "-o", tmp_path / "report.lyrdb")
    assert [l for l in checked.stderr.splitlines() if l.startswith("Warning: ")] == warnings
    assert "LVS" in load_rdb(tmp_path / "report.lyrdb")["categories"]


def test_many_warnings_of_a_kind_end_in_a_count(orlim, tmp_path):
    body = b"".join(sref(f"missing{i}") for i in range(10))
    path = tmp_path / "missing.gds"
    path.write_bytes(library([("top", body)]))
    done = orlim("extract", path)
    lines = done.stderr.splitlines()
    assert len(lines) == 4 and lines[-1] == "Warning: 7 more references to missing cells"
