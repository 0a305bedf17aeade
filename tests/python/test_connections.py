"""Connection checks and port metadata in the forms layout files write, on both fronts."""

import json
import math

import gdstk
import pytest
import yaml

import _orlim
from conftest import CONTEXT, named

PI = math.pi


def context_ref(lib, cell, values):
    """Adds a context-cell reference to `cell` (None: a library-wide element) with `values`."""
    ctx = next((c for c in lib.cells if c.name == CONTEXT), None) or lib.new_cell(CONTEXT)
    if cell is None:
        element = gdstk.rectangle((0, 0), (1, 1))
    else:
        element = gdstk.Reference(cell)
    # gdstk writes properties in reverse order of setting them.
    for attr, value in reversed(list(enumerate(values))):
        element.set_gds_property(attr, value)
    ctx.add(element)


def port(index, name, placement, port_type="optical", cross_section="sc"):
    fields = [f"'name'=>'{name}'", f"'port_type'=>'{port_type}'", placement]
    if cross_section:
        fields.append(f"'cross_section'=>'{cross_section}'")
    return f"zindel:ports:{index}')={{{','.join(fields)}}}"


def trans(rotation, x, y):
    return f"'trans'=>[trans:r{rotation} {x},{y}]"


def xs(name, width):
    return f"zindel:cross_section:{name}')={{'width'=>#{width},'layer'=>[layer:1/0]}}"


def waveguide(lib, name, width="l500", xs_name="sc", o1_rotation=180, o1_type="optical"):
    """A 10 um straight with o1 at its origin and o2 at its end, its cross-section its own."""
    cell = lib.new_cell(name)
    cell.add(gdstk.rectangle((0, -0.25), (10, 0.25)))
    context_ref(lib, cell, [xs(xs_name, width),
                            port(0, "o1", trans(o1_rotation, 0, 0), o1_type, xs_name),
                            port(1, "o2", trans(0, 10000, 0), "optical", xs_name)])
    return cell


def two_waveguides(path, gap_nm=0, b_width="l500", b_xs="sc", b_rotation=180,
                   b_type="optical", third=False):
    """a.o2 at x = 10 um meets b.o1 `gap_nm` further on; `third` stacks another b there."""
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    wg_a = waveguide(lib, "wga")
    wg_b = waveguide(lib, "wgb", b_width, b_xs, b_rotation, b_type)
    top = lib.new_cell("top")
    top.add(named(gdstk.Reference(wg_a, (0, 0)), "a"))
    top.add(named(gdstk.Reference(wg_b, (10 + gap_nm / 1000, 0)), "b"))
    if third:
        top.add(named(gdstk.Reference(wg_b, (10, 0)), "c"))
    lib.write_gds(str(path))
    return path


SCHEMATIC = json.dumps({"top": {
    "instances": {"a": "wga", "b": "wgb"}, "nets": [{"p1": "a,o2", "p2": "b,o1"}],
    "ports": {"in": "a,o1", "out": "b,o2"}}})


def check(tmp_path, monkeypatch, orlim, layout, **options):
    """The connection rows of both fronts (which must agree) and the CLI verdict line."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "orlim.toml").write_text("check-connections = true\n")
    python_report = yaml.safe_load(_orlim.lvs(str(layout), SCHEMATIC, **options))
    (tmp_path / "orlim.toml").unlink()
    pic = tmp_path / "top.pic.yml"
    pic.write_text(yaml.safe_dump(json.loads(SCHEMATIC)["top"]))
    run = orlim("lvs", layout, pic, "-f", "yaml", "--check-connections",
                *[a for k, v in options.items() for a in (f"--{k.replace('_nm', '')}", v)],
                cwd=tmp_path)
    assert yaml.safe_load(run.stdout) == python_report
    return python_report.get("connection_errors", []), run.stderr.strip().splitlines()[-1]


CASES = [
    ("equal widths", {}, []),
    ("widths within 1 nm", {"b_width": "l501"}, []),
    ("width mismatch", {"b_width": "450"},
     [{"error_type": "width_mismatch", "ports": ["a,o2", "b,o1"], "x": 10.0, "y": 0.0,
       "width1": 0.5, "width2": 0.45}]),
    ("cross-section mismatch", {"b_xs": "rib"},
     [{"error_type": "cross_section_mismatch", "ports": ["a,o2", "b,o1"], "x": 10.0,
       "y": 0.0, "cross_section1": "sc", "cross_section2": "rib"}]),
    ("gap just inside the tolerance", {"gap_nm": 1}, []),
    ("gap of 3 nm", {"gap_nm": 3},
     [{"error_type": "near_miss", "ports": ["a,o2", "b,o1"], "x": 10.0, "y": 0.0,
       "distance_nm": 3.0, "angle_difference": 0.0, "reasons": ["beyond_tolerance"]}]),
    ("1-degree tilt", {"b_rotation": 179},
     [{"error_type": "near_miss", "ports": ["a,o2", "b,o1"], "x": 10.0, "y": 0.0,
       "distance_nm": 0.0, "angle_difference": 1.0, "reasons": ["not_facing"]}]),
    ("incompatible port types", {"b_type": "electrical", "gap_nm": 5},
     [{"error_type": "near_miss", "ports": ["a,o2", "b,o1"], "x": 10.0, "y": 0.0,
       "distance_nm": 5.0, "angle_difference": 0.0,
       "reasons": ["beyond_tolerance", "incompatible_port_types"],
       "port_type1": "optical", "port_type2": "electrical"}]),
    # The far ends of b and c lie on one spot too, facing the same way.
    ("three stacked ports", {"third": True},
     [{"error_type": "near_miss", "ports": ["b,o2", "c,o2"], "x": 20.0, "y": 0.0,
       "distance_nm": 0.0, "angle_difference": 180.0, "reasons": ["not_facing"]},
      {"error_type": "crowded", "ports": ["a,o2", "b,o1", "c,o1"], "x": 10.0, "y": 0.0}]),
]


@pytest.mark.parametrize("what,layout_args,rows", CASES, ids=[c[0] for c in CASES])
def test_findings_on_both_fronts(tmp_path, monkeypatch, orlim, what, layout_args, rows):
    layout = two_waveguides(tmp_path / "top.gds", **layout_args)
    found, verdict = check(tmp_path, monkeypatch, orlim, layout)
    assert found == rows
    if found:
        assert verdict.endswith(f", {len(rows)} connection)")
        assert "LVS FAILED" in verdict


def test_tolerance_scales_the_near_miss_radius(tmp_path, monkeypatch, orlim):
    # 150 nm is beyond the least radius (100 nm) but within 100 tolerances of 2 nm.
    layout = two_waveguides(tmp_path / "top.gds", gap_nm=150)
    assert check(tmp_path, monkeypatch, orlim, layout)[0] == []
    found, _ = check(tmp_path, monkeypatch, orlim, layout, tolerance_nm=2)
    assert [(r["error_type"], r["distance_nm"]) for r in found] == [("near_miss", 150.0)]


def test_near_miss_of_a_port_whose_group_is_connected_is_not_reported(tmp_path, monkeypatch):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    wg = waveguide(lib, "wga")
    pad = lib.new_cell("pad")
    pad.add(gdstk.rectangle((0, 0), (10, 10)))
    context_ref(lib, pad, [port(0, "e1", trans(180, 0, 0), "optical", None),
                           port(1, "e2", trans(0, 10000, 0), "optical", None)])
    end = lib.new_cell("end")
    end.add(gdstk.rectangle((0, 0), (1, 1)))
    context_ref(lib, end, [port(0, "o1", trans(0, 0, 0), "optical", None)])
    top = lib.new_cell("top")
    top.add(named(gdstk.Reference(wg, (0, 0)), "w"))
    top.add(named(gdstk.Reference(pad, (10, 0)), "p"))  # e1 on w.o2
    # t and v meet 10 nm past e2.
    top.add(named(gdstk.Reference(end, (20.01, 0)), "t"))
    top.add(named(gdstk.Reference(wg, (20.01, 0)), "v"))
    path = tmp_path / "pads.gds"
    lib.write_gds(str(path))
    doc = json.dumps({"top": {"instances": {"w": "wga", "p": "pad", "v": "wga"}, "nets": []}})
    (tmp_path / "orlim.toml").write_text("check-connections = true\n")
    monkeypatch.chdir(tmp_path)

    def near(groups):
        report = yaml.safe_load(_orlim.lvs(str(path), doc, equivalent_ports=groups))
        return [r["ports"] for r in report.get("connection_errors", [])]

    assert near(None) == [["p,e2", "t,o1"]]
    assert near([("pad", ["e1", "e2"])]) == []
    # A group of another component, or without the connected port, changes nothing.
    assert near([("wga", ["o1", "o2"])]) == [["p,e2", "t,o1"]]
    assert near([("pad", ["e2", "e3"])]) == [["p,e2", "t,o1"]]


def test_without_the_option_outputs_are_unchanged(tmp_path, monkeypatch, orlim):
    layout = two_waveguides(tmp_path / "top.gds", gap_nm=3)
    monkeypatch.chdir(tmp_path)
    pic = tmp_path / "top.pic.yml"
    pic.write_text(yaml.safe_dump(json.loads(SCHEMATIC)["top"]))
    for fmt in ("yaml", "json", "lyrdb"):
        off = orlim("lvs", layout, pic, "-f", fmt, cwd=tmp_path)
        on = orlim("lvs", layout, pic, "-f", fmt, "--check-connections", cwd=tmp_path)
        assert "connection" not in off.stdout
        assert "connection" in on.stdout
        assert off.stderr.strip().endswith(" short)")
        assert on.stderr.strip().endswith(" short, 1 connection)")
        assert off.stdout == _orlim.lvs(str(layout), SCHEMATIC, format=fmt) + "\n"
        if fmt == "lyrdb":
            from rdb_check import load_rdb

            for name, run in (("off", off), ("on", on)):
                (tmp_path / f"{name}.lyrdb").write_text(run.stdout)
                assert "LVS" in load_rdb(tmp_path / f"{name}.lyrdb")["categories"]
    # A layout without findings: the report is the same with the checks on.
    clean = two_waveguides(tmp_path / "clean.gds")
    args = (clean, pic, "-f", "yaml")
    assert orlim("lvs", *args).stdout == orlim("lvs", *args, "--check-connections").stdout


def test_marker_database(tmp_path, orlim):
    from rdb_check import load_rdb

    layout = two_waveguides(tmp_path / "top.gds", gap_nm=3, b_width="450", third=True)
    pic = tmp_path / "top.pic.yml"
    pic.write_text(yaml.safe_dump(json.loads(SCHEMATIC)["top"]))
    out = tmp_path / "top.lyrdb"
    orlim("lvs", layout, pic, "-o", out, "--check-connections", cwd=tmp_path)
    db = load_rdb(out)
    assert {"LVS.connection", "LVS.connection.width_mismatch",
            "LVS.connection.cross_section_mismatch", "LVS.connection.near_miss",
            "LVS.connection.crowded"} <= set(db["categories"])
    rows = [(i["category"], i["texts"]) for i in db["items"]
            if i["category"].startswith("LVS.connection")]
    assert rows == [
        ("LVS.connection.width_mismatch",
         ["Width mismatch: a,o2 is 0.5 um wide, c,o1 is 0.45 um wide"]),
        ("LVS.connection.near_miss",
         ["Near miss: open port b,o1 is 3 nm from a,o2 (beyond tolerance)"]),
        ("LVS.connection.near_miss",
         ["Near miss: open port b,o2 is 3 nm from c,o2 (beyond tolerance; not facing, "
          "angle difference 180 degrees)"]),
    ]
    near = next(i for i in db["items"] if i["category"] == "LVS.connection.near_miss")
    assert near["edges"] == [(10.003, 0.0, 10.0, 0.0)]


def tilted_library(path):
    """Cells whose ports lie off the 90-degree grid (written in micrometres, any angle), and a
    cell with a port at its origin facing where a misread port would sit."""
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    arm = lib.new_cell("arm")
    arm.add(gdstk.rectangle((0, 0), (1, 1)))
    context_ref(lib, arm, [port(0, "o1", "'dcplx_trans'=>[dcplxtrans:r33 *1 "
                                         "68.0161830604,44.1702257397]", "optical", "wide")])
    stub = lib.new_cell("stub")
    stub.add(gdstk.rectangle((0, 0), (1, 1)))
    context_ref(lib, stub, [port(0, "o1", "'dcplx_trans'=>[dcplxtrans:r213 *1 0,0]",
                                 "optical", "wide")])
    origin = lib.new_cell("origin")
    origin.add(gdstk.rectangle((0, 0), (1, 1)))
    context_ref(lib, origin, [port(0, "o1", trans(180, 0, 0), "optical", "wide")])
    # The cross-section sits on an element of its own, for the whole library.
    context_ref(lib, None, ["zindel:cross_section:wide')={'width'=>#800}"])
    top = lib.new_cell("top")
    top.add(named(gdstk.Reference(arm, (0, 0)), "arm"))
    top.add(named(gdstk.Reference(stub, (68.016, 44.17)), "stub"))
    top.add(named(gdstk.Reference(origin, (0, 0)), "org"))
    lib.write_gds(str(path))
    return path


def test_all_angle_ports_and_library_wide_cross_sections(tmp_path, orlim):
    path = tilted_library(tmp_path / "tilted.gds")
    netlist = yaml.safe_load(_orlim.extract_netlist(str(path)))
    assert netlist["nets"] == [{"p1": "arm,o1", "p2": "stub,o1"}]
    doc = json.dumps({"top": {"instances": {"arm": "arm", "stub": "stub", "org": "origin"},
                              "nets": [{"p1": "arm,o1", "p2": "stub,o1"}]}})
    out = tmp_path / "tilted.lyrdb"
    out.write_text(_orlim.lvs(str(path), doc, format="lyrdb"))
    from rdb_check import load_rdb
    opens = [i for i in load_rdb(out)["items"] if i["category"] == "LVS.open"]
    # The open port's marker is as wide as the shared cross-section says.
    assert [(i["texts"], i["boxes"]) for i in opens] == [
        (["Open port: org,o1 is not connected"], [(-0.4, -0.5, 0.4, 0.5)])]
