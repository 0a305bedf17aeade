"""LVS end to end: Python lvs / lvs_ok and `orlim lvs` on gdstk layouts."""

import json

import gdstk
import pytest
import yaml

import _orlim
from conftest import add_port_metadata, named

# Two splitters joined by two straights; the chip's own ports sit on the outer ends.
#   split.o2 -> s1 -> combine.o3, split.o3 -> s2 -> combine.o2
SCHEMATIC = {
    "instances": {"split": "mmi1x2", "combine": "mmi1x2"},
    "nets": [{"p1": "split,o2", "p2": "combine,o3"}, {"p1": "split,o3", "p2": "combine,o2"}],
    "ports": {"in": "split,o1", "out": "combine,o1"},
}
PI = 3.141592653589793


def build_layout(path, name_split=True):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    mmi = lib.new_cell("mmi1x2_plarix_1a2b")
    mmi.add(gdstk.rectangle((0, -1), (10, 1), layer=1))
    straight = lib.new_cell("straight_L10_N2_CSxs_sc")
    straight.add(gdstk.rectangle((0, -0.25), (10, 0.25), layer=1))
    top = lib.new_cell("mzi")
    split = gdstk.Reference(mmi, (0, 0))
    top.add(named(split, "split") if name_split else split)
    top.add(gdstk.Reference(straight, (10, 0.625)))
    top.add(gdstk.Reference(straight, (10, -0.625)))
    top.add(named(gdstk.Reference(mmi, (30, 0), rotation=PI), "combine"))
    add_port_metadata(lib, mmi, [("o1", 0, 0, 180), ("o2", 10000, 625, 0),
                                 ("o3", 10000, -625, 0)])
    add_port_metadata(lib, straight, [("o1", 0, 0, 180), ("o2", 10000, 0, 0)])
    add_port_metadata(lib, top, [("in", 0, 0, 180), ("out", 30000, 0, 0)])
    lib.write_gds(str(path))
    return path


@pytest.fixture
def layout(tmp_path):
    return build_layout(tmp_path / "mzi.gds")


def schematic(**changes):
    doc = json.loads(json.dumps(SCHEMATIC))
    for key, value in changes.items():
        if value is None:
            doc.pop(key)
        else:
            doc[key] = value
    return doc


def cells_json(doc):
    return json.dumps({"mzi": doc})


def write_pic(tmp_path, doc, name="mzi.pic.yml"):
    path = tmp_path / name
    path.write_text(yaml.safe_dump(doc, sort_keys=False))
    return path


def test_matching_schematic_passes_on_both_fronts(tmp_path, layout, orlim):
    assert _orlim.lvs(str(layout), cells_json(SCHEMATIC)) == "ok: true\nerror_count: 0\n"
    assert _orlim.lvs(str(layout), cells_json(SCHEMATIC), format="json") == (
        '{\n  "ok": true,\n  "error_count": 0\n}')
    assert _orlim.lvs_ok(str(layout), cells_json(SCHEMATIC)) is True
    run = orlim("lvs", layout, write_pic(tmp_path, SCHEMATIC), "-f", "yaml")
    assert (run.returncode, run.stdout, run.stderr) == (0, "ok: true\nerror_count: 0\n\n",
                                                       "LVS PASSED\n")


# Each mistake and the report rows it must produce.
MISTAKES = [
    ("swapped arms",
     dict(nets=[{"p1": "split,o2", "p2": "combine,o2"}, {"p1": "split,o3", "p2": "combine,o3"}]),
     # No schematic net runs through the routing, so it is reported too.
     {"instance_errors": [
         {"error_type": "missing_in_schematic", "name": f"straight_L10_N2_CSxs_sc_10000_{y}",
          "component": "straight"} for y in (625, -625)],
      "net_errors": [
         {"error_type": "missing_in_layout", "p1": "split,o2", "p2": "combine,o2"},
         {"error_type": "missing_in_layout", "p1": "split,o3", "p2": "combine,o3"},
         {"error_type": "missing_in_schematic", "p1": "combine,o3", "p2": "split,o2"},
         {"error_type": "missing_in_schematic", "p1": "combine,o2", "p2": "split,o3"}]}),
    ("wrong component",
     dict(instances={"split": "mmi1x2", "combine": "mmi2x2"}),
     {"instance_errors": [{"error_type": "component_mismatch", "name": "combine",
                           "schematic_component": "mmi2x2", "layout_component": "mmi1x2"}]}),
    ("extra instance",
     dict(instances={"split": "mmi1x2", "combine": "mmi1x2", "gc": "grating"}),
     {"instance_errors": [{"error_type": "missing_in_layout", "name": "gc",
                           "component": "grating"}]}),
    ("port on the wrong instance port",
     dict(ports={"in": "split,o1", "out": "combine,o2"}),
     {"port_errors": [{"error_type": "mismatch", "name": "out", "schematic_port": "combine,o2",
                       "layout_port": "combine,o1"}]}),
    ("schematic without ports",
     dict(ports=None),
     {"port_errors": [
         {"error_type": "missing_in_schematic", "name": "in", "instance_port": "split,o1"},
         {"error_type": "missing_in_schematic", "name": "out", "instance_port": "combine,o1"}]}),
]


@pytest.mark.parametrize("changes, rows", [m[1:] for m in MISTAKES], ids=[m[0] for m in MISTAKES])
def test_mistakes_are_reported_alike_on_both_fronts(tmp_path, layout, orlim, changes, rows):
    doc = schematic(**changes)
    report = yaml.safe_load(_orlim.lvs(str(layout), cells_json(doc)))
    count = sum(len(v) for v in rows.values())
    assert report == {"ok": False, "error_count": count, **rows}
    assert _orlim.lvs_ok(str(layout), cells_json(doc)) is False

    python_json = _orlim.lvs(str(layout), cells_json(doc), format="json")
    run = orlim("lvs", layout, write_pic(tmp_path, doc), "-f", "json", "-o", tmp_path / "r.json")
    assert run.returncode == 1
    assert (tmp_path / "r.json").read_text() == python_json
    kinds = [len(rows.get(k, [])) for k in
             ("instance_errors", "net_errors", "port_errors", "open_errors", "short_errors")]
    assert run.stderr == (
        f"Wrote LVS report to {tmp_path / 'r.json'}\n"
        f"LVS FAILED: {count} error(s) ({kinds[0]} instance, {kinds[1]} net, {kinds[2]} port, "
        f"{kinds[3]} open, {kinds[4]} short)\n")


def test_unnamed_instance_is_mapped_by_its_placement(tmp_path):
    layout = build_layout(tmp_path / "anon.gds", name_split=False)
    doc = schematic(placements={"split": {"x": 0.3, "y": -0.2}})
    assert _orlim.lvs(str(layout), cells_json(doc)) == "ok: true\nerror_count: 0\n"
    far = schematic(placements={"split": {"x": 5.0, "y": 0.0}})
    report = yaml.safe_load(_orlim.lvs(str(layout), cells_json(far)))
    # Unmapped: the routing next to it is no longer traced through either.
    assert [(e["error_type"], e["name"]) for e in report["instance_errors"]] == [
        ("missing_in_layout", "split"),
        ("missing_in_schematic", "mmi1x2_plarix_1a2b_0_0"),
        ("missing_in_schematic", "straight_L10_N2_CSxs_sc_10000_625"),
        ("missing_in_schematic", "straight_L10_N2_CSxs_sc_10000_-625")]
    assert report["port_errors"] == [{"error_type": "mismatch", "name": "in",
                                      "schematic_port": "split,o1",
                                      "layout_port": "mmi1x2_plarix_1a2b_0_0,o1"}]


def test_array_elements_are_mapped_by_their_indices(tmp_path, orlim):
    # The two straights as one named array of two rows; the schematic names its own array.
    layout = build_layout(tmp_path / "arms.gds", name_split=False)
    lib = gdstk.read_gds(str(layout))
    top = next(c for c in lib.cells if c.name == "mzi")
    straight = next(c for c in lib.cells if c.name.startswith("straight"))
    for ref in [r for r in top.references if r.cell is straight]:
        top.remove(ref)
    top.add(named(gdstk.Reference(straight, (10, 0.625), columns=1, rows=2,
                                  spacing=(0, -1.25)), "arm"))
    lib.write_gds(str(layout))
    doc = schematic(
        instances={"split": "mmi1x2", "combine": "mmi1x2", "arms<0.0>": "straight",
                   "arms<0.1>": "straight"},
        nets=[{"p1": "split,o2", "p2": "arms<0.0>,o1"}, {"p1": "arms<0.0>,o2", "p2": "combine,o3"},
              {"p1": "split,o3", "p2": "arms<0.1>,o1"}, {"p1": "arms<0.1>,o2", "p2": "combine,o2"}],
        # The placed, unmatched splitter lets the mapping run at all.
        placements={"split": {"x": 0.0, "y": 0.0}})
    assert _orlim.lvs(str(layout), cells_json(doc)) == "ok: true\nerror_count: 0\n"
    run = orlim("lvs", layout, write_pic(tmp_path, doc), "-f", "yaml")
    assert run.returncode == 0 and yaml.safe_load(run.stdout) == {"ok": True, "error_count": 0}
    # Indices that do not fit leave the array unmapped.
    doc["instances"]["arms<1.0>"] = doc["instances"].pop("arms<0.1>")
    report = yaml.safe_load(_orlim.lvs(str(layout), cells_json(doc)))
    assert ("missing_in_schematic", "arm<0.1>") in [
        (e["error_type"], e["name"]) for e in report["instance_errors"]]


def test_layout_only_routing_is_traced_and_open_ports_reported(tmp_path, layout):
    # Without the chip's ports the two outer ends are open.
    doc = schematic(ports=None)
    lib = gdstk.read_gds(str(layout))
    ctx = next(c for c in lib.cells if c.name == "$$$CONTEXT_INFO$$$")
    ctx.remove(*[r for r in ctx.references if r.cell.name == "mzi"])
    lib.write_gds(str(tmp_path / "open.gds"))
    report = yaml.safe_load(_orlim.lvs(str(tmp_path / "open.gds"), cells_json(doc)))
    assert report == {"ok": False, "error_count": 2, "open_errors": [
        {"instance_ports": ["split,o1"]}, {"instance_ports": ["combine,o1"]}]}
    grouped = _orlim.lvs(str(tmp_path / "open.gds"), cells_json(doc),
                         equivalent_ports=[("mmi1x2", ["o1", "o2"])])
    # o1 is forgiven on both: o2 of each splitter is connected.
    assert yaml.safe_load(grouped) == {"ok": True, "error_count": 0}


def test_configuration_file_and_explicit_options(tmp_path, layout, orlim):
    doc = schematic(ports=None)
    lib = gdstk.read_gds(str(layout))
    ctx = next(c for c in lib.cells if c.name == "$$$CONTEXT_INFO$$$")
    ctx.remove(*[r for r in ctx.references if r.cell.name == "mzi"])
    lib.write_gds(str(tmp_path / "open.gds"))
    pic = write_pic(tmp_path, doc)
    (tmp_path / "orlim.toml").write_text('equivalent-ports = { mmi1x2 = ["o1", "o2"] }\n')
    run = orlim("lvs", "open.gds", pic, "-f", "yaml", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "LVS PASSED\n")
    # An explicit (even dropped) option wins over the file.
    run = orlim("lvs", "open.gds", pic, "-f", "yaml", "--equivalent-ports", "mmi1x2:o1",
                cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr.startswith(
        "Warning: Equivalent port group 'mmi1x2:o1' needs at least 2 ports\n")
    # A malformed orlim.toml is skipped silently for pyproject.toml's table.
    (tmp_path / "orlim.toml").write_text("equivalent-ports = [\n")
    run = orlim("lvs", "open.gds", pic, "-f", "yaml", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (1, "LVS FAILED: 2 error(s) (0 instance, 0 net, "
                                               "0 port, 2 open, 0 short)\n")
    (tmp_path / "pyproject.toml").write_text(
        '[project]\nname = "x"\n[tool.orlim]\nequivalent-ports = { mmi1x2 = ["o1", "o2"] }\n')
    run = orlim("lvs", "open.gds", pic, "-f", "yaml", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "LVS PASSED\n")


def test_option_values_warn_and_drop(tmp_path, layout, orlim):
    pic = write_pic(tmp_path, SCHEMATIC)
    run = orlim("lvs", layout, pic, "-f", "yaml", "--equivalent-ports", "pad:e1",
                "--equivalent-ports", "pad", "--short-layer", "1;0", "--short-layer", "1,x",
                "--connected-layers", "1,0:2,0:3,0", "--connected-layers", "1,0:2")
    assert run.returncode == 0
    assert run.stderr == (
        "Warning: Equivalent port group 'pad:e1' needs at least 2 ports\n"
        "Warning: Invalid layer format '1;0', expected 'layer,datatype'\n"
        "Warning: Invalid connected-layers format '1,0:2,0:3,0', expected 'l1,d1:l2,d2'\n"
        "LVS PASSED\n")


def test_failures_and_argument_errors(tmp_path, layout, orlim):
    good = cells_json(SCHEMATIC)
    with pytest.raises(ValueError, match="^format must be 'yaml', 'json', or 'lyrdb'$"):
        _orlim.lvs(str(layout), good, format="xml")
    with pytest.raises(ValueError, match="^Failed to parse schematic JSON: "):
        _orlim.lvs(str(layout), "{nope")
    with pytest.raises(ValueError, match="^GDS file error: cannot read "):
        _orlim.lvs(str(tmp_path / "missing.gds"), good)
    with pytest.raises(TypeError):
        _orlim.lvs(str(layout), good, short_layers="1,0")
    with pytest.raises(TypeError):
        _orlim.lvs(str(layout), good, connected_layers=[((1, 0), (2, 0), (3, 0))])
    with pytest.raises(OverflowError):
        _orlim.lvs(str(layout), good, short_layers=[(2**31, 0)])
    gdstk.Library().write_gds(str(tmp_path / "empty.gds"))
    with pytest.raises(ValueError, match="^Cell not found: No cells found in GDS$"):
        _orlim.lvs(str(tmp_path / "empty.gds"), good)
    # No schematic cell at all: every layout instance is reported, nothing fails.
    report = yaml.safe_load(_orlim.lvs(str(layout), "{}"))
    assert [e["error_type"] for e in report["instance_errors"]] == ["missing_in_schematic"] * 4
    run = orlim("lvs", tmp_path / "missing.gds", write_pic(tmp_path, SCHEMATIC))
    assert run.returncode == 1 and run.stderr.startswith("Error: GDS file error: cannot read ")
    run = orlim("lvs", layout, tmp_path / "missing.pic.yml")
    assert run.returncode == 1 and run.stderr.startswith("Error: ")
    # With the layout missing too, the schematic's error is the one reported.
    both = orlim("lvs", tmp_path / "missing.gds", tmp_path / "missing.pic.yml")
    assert both.returncode == 1 and both.stderr == run.stderr
    assert orlim("lvs", layout).returncode == 2
    assert orlim("lvs", layout, "x.pic.yml", "-f", "xml").returncode == 2


def test_load_schematics_text_gives_the_same_report(tmp_path, layout, orlim):
    doc = schematic(instances={"split": "mmi1x2", "combine": "mmi2x2"})
    pic = write_pic(tmp_path, doc)
    text = _orlim.load_schematics([str(pic)])
    run = orlim("lvs", layout, pic, "-f", "json")
    assert run.stdout == _orlim.lvs(str(layout), text, format="json") + "\n"


def test_marker_database_loads_in_the_viewer(tmp_path, layout, orlim):
    from rdb_check import load_rdb

    doc = schematic(
        instances={"split": "mmi1x2", "combine": "mmi2x2", "mon<&'ü>": "tap"},
        nets=[{"p1": "split,o2", "p2": "combine,o2"}, {"p1": "split,o3", "p2": "combine,o2"}],
        placements={"mon<&'ü>": {"x": 3.0, "y": 4.0}})
    out = tmp_path / "checked.lyrdb"
    run = orlim("lvs", layout, write_pic(tmp_path, doc), "-o", out)
    assert run.returncode == 1
    assert _orlim.lvs(str(layout), cells_json(doc), format="lyrdb") == out.read_text()
    db = load_rdb(out)
    assert db["cells"] == ["mzi"]
    assert {"LVS.instance.component_mismatch", "LVS.net.missing_in_layout", "LVS.open",
            "LVS.short"} <= set(db["categories"])
    items = [(i["category"], i["texts"], i["boxes"], i["edges"]) for i in db["items"]]
    # Schematic order; a box of no height grows by 1 um each way.
    assert items[:3] == [
        ("LVS.instance.component_mismatch",
         ["Instance 'combine': schematic has 'mmi2x2', layout has 'mmi1x2'"],
         [(20.0, -0.625, 30.0, 0.625)], []),
        ("LVS.instance.missing_in_layout",
         ["Instance 'mon<&'ü>' (tap) in schematic but not in layout"],
         [(2.5, 3.5, 3.5, 4.5)], []),
        ("LVS.instance.missing_in_schematic",
         ["Instance 'straight_L10_N2_CSxs_sc_10000_625' (straight) in layout but not in "
          "schematic"], [(10.0, -0.375, 20.0, 1.625)], []),
    ]
    nets = [i for i in items if i[0] == "LVS.net.missing_in_layout"]
    assert nets[0] == ("LVS.net.missing_in_layout",
                       ["Net split,o2 <-> combine,o2 in schematic but not in layout"], [],
                       [(10.0, 0.625, 20.0, -0.625)])


def crossed_layout(tmp_path, layer):
    """The splitter pair with a bar across both arms on `layer`: on layer 1 a straight whose
    ports touch nothing, on layer 2 a port-less metal bar."""
    lib = gdstk.read_gds(str(build_layout(tmp_path / "base.gds")))
    top = next(c for c in lib.cells if c.name == "mzi")
    if layer == 1:
        bar = next(c for c in lib.cells if c.name.startswith("straight"))
        top.add(gdstk.Reference(bar, (15, 5), rotation=-PI / 2))
    else:
        bar = lib.new_cell("bar")
        bar.add(gdstk.rectangle((14.75, -5), (15.25, 5), layer=2))
        top.add(named(gdstk.Reference(bar), "bar"))
    path = tmp_path / f"crossed{layer}.gds"
    lib.write_gds(str(path))
    return path


def arm_overlap(y0, y1):
    return [[14.75, y0], [15.25, y0], [15.25, y1], [14.75, y1], [14.75, y0]]


def test_shorts_on_a_layer_and_across_connected_layers(tmp_path, orlim):
    from rdb_check import load_rdb

    same = crossed_layout(tmp_path, 1)
    bar = "straight_L10_N2_CSxs_sc_15000_5000_r-90"
    report = json.loads(_orlim.lvs(str(same), cells_json(SCHEMATIC), format="json",
                                   short_layers=[(1, 0)]))
    assert report["short_errors"] == [
        {"chain1": "split,o3 -> combine,o2", "chain2": bar,
         "overlap_polygons": [arm_overlap(-0.875, -0.375)]},
        {"chain1": "split,o2 -> combine,o3", "chain2": bar,
         "overlap_polygons": [arm_overlap(0.375, 0.875)]}]
    # Without the layer, no short detection runs.
    assert "short_errors" not in yaml.safe_load(_orlim.lvs(str(same), cells_json(SCHEMATIC)))

    run = orlim("lvs", same, write_pic(tmp_path, SCHEMATIC), "--short-layer", "1,0", "-o",
                tmp_path / "same.lyrdb")
    assert run.stderr.endswith("LVS FAILED: 5 error(s) (1 instance, 0 net, 0 port, 2 open, "
                               "2 short)\n")
    shorts = [i for i in load_rdb(tmp_path / "same.lyrdb")["items"] if i["category"] == "LVS.short"]
    assert [i["texts"] for i in shorts] == [
        [f"Geometric short between 'split,o3 -> combine,o2' and '{bar}' (1 location)"],
        [f"Geometric short between 'split,o2 -> combine,o3' and '{bar}' (1 location)"]]
    assert sorted(set(shorts[1]["polygons"][0])) == [(14.75, 0.375), (14.75, 0.875), (15.25, 0.375),
                                                (15.25, 0.875)]

    # A port-less bar on another layer joins the two arms only through the layer pair.
    metal = crossed_layout(tmp_path, 2)
    doc = schematic(instances={"split": "mmi1x2", "combine": "mmi1x2", "bar": "bar"})
    assert yaml.safe_load(_orlim.lvs(str(metal), cells_json(doc), short_layers=[(1, 0)])) == {
        "ok": True, "error_count": 0}
    report = json.loads(_orlim.lvs(str(metal), cells_json(doc), format="json",
                                   connected_layers=[((1, 0), (2, 0))]))
    assert report["short_errors"] == [
        {"chain1": "split,o3 -> combine,o2", "chain2": "split,o2 -> combine,o3",
         "overlap_polygons": [arm_overlap(-0.875, -0.375), arm_overlap(0.375, 0.875)],
         "through_chains": ["bar"]}]
    run = orlim("lvs", metal, write_pic(tmp_path, doc), "-f", "yaml", "--connected-layers",
                "1,0:2,0")
    assert run.returncode == 1 and yaml.safe_load(run.stdout) == yaml.safe_load(
        _orlim.lvs(str(metal), cells_json(doc), connected_layers=[((1, 0), (2, 0))]))
