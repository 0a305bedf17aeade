"""Loads a marker database (lyrdb) with the layout viewer's own library and returns what the
viewer read, as plain data, so tests can compare it with what was written.

Run as a script, it prints the structure of the file named by its argument as JSON.
"""

import json
import sys


def _value(value):
    if value.is_string():
        return ("text", value.string())
    if value.is_box():
        b = value.box()
        return ("box", (b.left, b.bottom, b.right, b.top))
    if value.is_edge():
        e = value.edge()
        return ("edge", (e.p1.x, e.p1.y, e.p2.x, e.p2.y))
    if value.is_polygon():
        polygon = value.polygon()
        return ("polygon", tuple((p.x, p.y) for p in polygon.each_point_hull()))
    return ("other", value.to_s())


def load_rdb(path):
    """Returns a dict: description, generator, top_cell, categories (every category path, parents
    before children, with its description), cells (names) and items. Each item is a dict with
    its category path, its cell name, its values in order as (kind, data) pairs, and the same
    values split by kind: texts (strings), boxes (left, bottom, right, top), edges
    (x1, y1, x2, y2) and polygons (tuples of (x, y), as the viewer normalises them).
    Raises when the viewer cannot load the file."""
    import klayout.db  # noqa: F401  (the value geometry types)
    import klayout.rdb as rdb

    db = rdb.ReportDatabase("")
    db.load(str(path))
    categories = {}

    def visit(category):
        categories[category.path()] = category.description
        for sub in category.each_sub_category():
            visit(sub)

    for category in db.each_category():
        visit(category)

    items = []
    for item in db.each_item():
        values = [_value(v) for v in item.each_value()]
        items.append(
            {
                "category": db.category_by_id(item.category_id()).path(),
                "cell": db.cell_by_id(item.cell_id()).name(),
                "values": values,
                "texts": [d for k, d in values if k == "text"],
                "boxes": [d for k, d in values if k == "box"],
                "edges": [d for k, d in values if k == "edge"],
                "polygons": [d for k, d in values if k == "polygon"],
            }
        )
    return {
        "description": db.description,
        "generator": db.generator,
        "top_cell": db.top_cell_name,
        "categories": categories,
        "cells": [cell.name() for cell in db.each_cell()],
        "items": items,
    }


if __name__ == "__main__":
    json.dump(load_rdb(sys.argv[1]), sys.stdout)
