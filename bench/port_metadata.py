"""Port metadata as the layout library writes it into the context cell, for the generators."""

import gdstk

NM = 1e-3  # micrometres per database unit


def metadata(ports, layer="1/0"):
    """Property values of one described cell: its cross-section, then its ports
    (name, x_um, y_um, angle_deg)."""
    values = [f"zindel:cross_section:xs_sc')={{'width'=>#l500,'layer'=>[layer:{layer}]}}"]
    for i, (name, x, y, a) in enumerate(ports):
        values.append(f"zindel:ports:{i}')={{'name'=>'{name}','port_type'=>'optical',"
                      f"'trans'=>[trans:r{a} {round(x / NM)},{round(y / NM)}],"
                      f"'cross_section'=>'xs_sc'}}")
    return values


def register(ctx, cell, ports, layer="1/0"):
    """Describes `cell` and its ports in the context cell `ctx`."""
    ref = gdstk.Reference(cell)
    for attr, value in reversed(list(enumerate(metadata(ports, layer)))):
        ref.set_gds_property(attr, value)
    ctx.add(ref)
