"""Generates a chip for timing short detection.

Rows of four-port components, neighbours joined port to port through routes of three
straights whose shapes lie on the routing layer 20/0; components draw on 1/0 and 2/0 and have port
stubs on 20/0 that end at the ports (with `--port-overlap`, 0.1 um past them, so that every
route end overlaps its component at the port).
Every `--cross-every`-th gap between two components also holds a vertical jumper on the
routing layer: a port-less cell crossing both routes of that gap, so each jumper gives two
shorts. `--scale 2` doubles the number of rows.

Run: python3 bench/gen_shorts_chip.py OUT.gds [--scale N] [--rows R] [--cols C]
"""

import argparse

import gdstk

from port_metadata import register

ROUTE_LAYER = 20
W = 20.0        # component width, um
L = 10.0        # straight length, um
CHAIN = 3       # straights per route
ROW_PITCH = 20.0


def build(rows, cols, cross_every, reach):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    ctx = gdstk.Cell("$$$CONTEXT_INFO$$$")
    comp_ports = [("o1", 0, 2, 180), ("o2", 0, -2, 180), ("o3", W, -2, 0), ("o4", W, 2, 0)]
    comp = lib.new_cell("mmi2x2_plarix_0001")
    comp.add(gdstk.rectangle((0, -3), (W, 3), layer=1))
    comp.add(gdstk.rectangle((2, -2.5), (W - 2, 2.5), layer=2))
    for y in (2, -2):  # port stubs on the routing layer, ending at the ports or beyond
        comp.add(gdstk.rectangle((-reach, y - 0.25), (1, y + 0.25), layer=ROUTE_LAYER))
        comp.add(gdstk.rectangle((W - 1, y - 0.25), (W + reach, y + 0.25), layer=ROUTE_LAYER))
    register(ctx, comp, comp_ports, layer="20/0")
    straight = lib.new_cell("straight_L10_N2_CSxs_sc")
    straight.add(gdstk.rectangle((0, -0.25), (L, 0.25), layer=ROUTE_LAYER))
    register(ctx, straight, [("o1", 0, 0, 180), ("o2", L, 0, 0)], layer="20/0")
    jumper = lib.new_cell("jumper")
    jumper.add(gdstk.rectangle((-0.25, -3), (0.25, 3), layer=ROUTE_LAYER))
    top = lib.new_cell("top")
    pitch = W + CHAIN * L
    refs = []
    gap = 0
    for r in range(rows):
        y = r * ROW_PITCH
        for c in range(cols):
            x = c * pitch
            ref = gdstk.Reference(comp, (x, y))
            ref.set_gds_property(0, f"c{r}_{c}")
            refs.append(ref)
            if c + 1 < cols:
                for k in range(CHAIN):
                    for dy in (2, -2):
                        refs.append(gdstk.Reference(straight, (x + W + k * L, y + dy)))
                if cross_every and gap % cross_every == 0:
                    refs.append(gdstk.Reference(jumper, (x + W + 1.5 * L, y)))
                gap += 1
    top.add(*refs)
    lib.add(ctx)
    return lib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--scale", type=int, default=1)
    ap.add_argument("--rows", type=int, default=1000)
    ap.add_argument("--cols", type=int, default=100)
    ap.add_argument("--cross-every", type=int, default=10000)
    ap.add_argument("--port-overlap", action="store_true",
                    help="stubs reach 0.1 um past the ports, so every route end overlaps")
    args = ap.parse_args()
    reach = 0.1 if args.port_overlap else 0.0
    build(args.rows * args.scale, args.cols, args.cross_every, reach).write_gds(args.out)


if __name__ == "__main__":
    main()
