"""Generates a large chip and its flat schematic for the LVS benchmarks.

Rows of four-port components; neighbours in a row are joined by two routes, each a chain of
straight, bend, straight, and each row's outer ports are the chip's own ports. Every fourth
component carries a name property; the others are only placed, and the schematic gives their
placements so that the check maps them by position. Each row also holds a small array of pads.
All routing shapes lie on layer 1/0; a few extra straights cross routes (deliberate shorts,
also reported as open ports). The schematic names the components only and carries a handful
of deliberate errors: a wrong component, a missing and a wrong net, an extra instance.

Run: python3 bench/gen_lvs_chip.py OUT.gds OUT.pic.yml [--scale N] [--rows R] [--cols C]
"""

import argparse

import gdstk

from port_metadata import register

COMPONENT_TYPES = 20
W = 20.0        # component width, um
L = 10.0        # straight and bend length, um
ROW_PITCH = 30.0
PAD_COLS, PAD_ROWS, PAD_PITCH = 2, 2, 5.0
CROSSINGS = 5


def build(rows, cols):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    ctx = gdstk.Cell("$$$CONTEXT_INFO$$$")
    comp_ports = [("o1", 0, 2, 180), ("o2", 0, -2, 180), ("o3", W, -2, 0), ("o4", W, 2, 0)]
    comps = []
    # Only types that get placed: an unplaced cell would be taken for the top cell.
    for k in range(min(COMPONENT_TYPES, rows * cols)):
        cell = lib.new_cell(f"ring{k}_plarix_{k:04x}")
        cell.add(gdstk.rectangle((0, -3), (W, 3), layer=2))
        register(ctx, cell, comp_ports)
        comps.append(cell)
    straight = lib.new_cell("straight_L10_N2_CSxs_sc")
    straight.add(gdstk.rectangle((0, -0.25), (L, 0.25), layer=1))
    register(ctx, straight, [("o1", 0, 0, 180), ("o2", L, 0, 0)])
    bend = lib.new_cell("bend_s_L10_CSxs_sc")
    bend.add(gdstk.Polygon([(0, -0.25), (L / 2, -0.35), (L, -0.25), (L, 0.25), (L / 2, 0.35),
                            (0, 0.25)], layer=1))
    register(ctx, bend, [("o1", 0, 0, 180), ("o2", L, 0, 0)])
    pad = lib.new_cell("pad_plarix_pad")
    pad.add(gdstk.rectangle((-1, -1), (1, 1), layer=3))
    top = lib.new_cell("chip_top")
    pitch = W + 3 * L
    refs = []
    top_ports = []
    instances = {}
    nets = []
    placements = {}
    ports = {}
    for r in range(rows):
        y = r * ROW_PITCH
        for c in range(cols):
            x = c * pitch
            k = (r * cols + c) % len(comps)
            ref = gdstk.Reference(comps[k], (x, y))
            name = f"c{r}_{c}"
            if (r * cols + c) % 4 == 0:
                ref.set_gds_property(0, name)
            else:
                placements[name] = (x, y)
            instances[name] = f"ring{k}"
            refs.append(ref)
            if c + 1 < cols:
                for dy in (2, -2):
                    for i, cell in enumerate((straight, bend, straight)):
                        refs.append(gdstk.Reference(cell, (x + W + i * L, y + dy)))
                nets.append((f"{name},o4", f"c{r}_{c + 1},o1"))
                nets.append((f"{name},o3", f"c{r}_{c + 1},o2"))
        last = (cols - 1) * pitch
        for port, px, py, a in (("o1", 0, 2, 180), ("o2", 0, -2, 180)):
            top_ports.append((f"in{r}_{port}", px, y + py, a))
            ports[f"in{r}_{port}"] = f"c{r}_0,{port}"
        for port, py in (("o3", -2), ("o4", 2)):
            top_ports.append((f"out{r}_{port}", last + W, y + py, 0))
            ports[f"out{r}_{port}"] = f"c{r}_{cols - 1},{port}"
        # A small array of pads below the row's first component.
        arr = gdstk.Reference(pad, (0, y - 10), columns=PAD_COLS, rows=PAD_ROWS,
                              spacing=(PAD_PITCH, PAD_PITCH))
        arr.set_gds_property(0, f"pads{r}")
        refs.append(arr)
        instances[f"pads{r}"] = ("pad", r)
    # Straights laid across routes: geometric shorts with open ports.
    for i in range(min(CROSSINGS, rows)):
        r = (i * 7919) % rows
        x = ((i * 104729) % max(cols - 1, 1)) * pitch + W + 5
        refs.append(gdstk.Reference(straight, (x, r * ROW_PITCH + 5), rotation=-1.5707963267948966))
    top.add(*refs)
    register(ctx, top, top_ports)
    lib.add(ctx)
    return lib, instances, nets, placements, ports


def write_schematic(path, instances, nets, placements, ports):
    names = list(instances)
    # Deliberate errors: a wrong component, a missing net, a net to the wrong port, an
    # instance the layout lacks.
    wrong = names[len(names) // 3]
    missing = len(nets) // 2
    rewired = len(nets) // 4
    with open(path, "w") as f:
        f.write("name: top\ninstances:\n")
        for name, comp in instances.items():
            if isinstance(comp, tuple):
                f.write(f"  {name}:\n    component: pad\n    array:\n"
                        f"      columns: {PAD_COLS}\n      rows: {PAD_ROWS}\n"
                        f"      column_pitch: {PAD_PITCH}\n      row_pitch: {PAD_PITCH}\n")
            else:
                f.write(f"  {name}: {comp + '_x' if name == wrong else comp}\n")
        f.write("  extra_monitor: ring0\n")
        f.write("nets:\n")
        for i, (a, b) in enumerate(nets):
            if i == missing:
                continue
            if i == rewired:
                b = b[:-1] + "2" if b.endswith("1") else b[:-1] + "1"
            f.write(f"- p1: {a}\n  p2: {b}\n")
        f.write("ports:\n")
        for name, target in ports.items():
            f.write(f"  {name}: {target}\n")
        f.write("placements:\n")
        for name, (x, y) in placements.items():
            f.write(f"  {name}:\n    x: {x}\n    y: {y}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("gds")
    ap.add_argument("schematic")
    ap.add_argument("--scale", type=int, default=1)
    ap.add_argument("--rows", type=int, default=1500)
    ap.add_argument("--cols", type=int, default=100)
    args = ap.parse_args()
    lib, instances, nets, placements, ports = build(args.rows * args.scale, args.cols)
    lib.write_gds(args.gds)
    write_schematic(args.schematic, instances, nets, placements, ports)


if __name__ == "__main__":
    main()
