"""Schematic files as layout tools write them, read the same way by every command on both
fronts; and the version written in one place."""

import json
import sys
import tomllib
from pathlib import Path

import pytest
import yaml

import _orlim

ROOT = Path(__file__).resolve().parents[2]

# A flat netlist whose first keys are not netlist fields.
TOOL_FILE = """name: chip
pdk: generic
schema: plarix-1
info:
  author: someone
version: 2
instances:
  g1: {component: grating}
  w: {component: straight, settings: {length: 10}}
  g2: {component: grating}
nets:
- {p1: 'g1,o1', p2: 'w,o1'}
- {p1: 'w,o2', p2: 'g2,o1'}
ports:
  in: g1,o2
"""

# A nets list with an empty entry between two nets.
EMPTY_ENTRY_FILE = """instances:
  a: mmi
  b: mmi
nets:
- p1: 'a,o1'
  p2: 'b,o1'
-
- p1: 'a,o2'
  p2: 'b,o2'
"""

CONVERTED = {"instances": {"g1": "grating", "w": "straight", "g2": "grating"},
             "nets": [{"p1": "g1,o1", "p2": "w,o1"}, {"p1": "w,o2", "p2": "g2,o1"}],
             "ports": {"in": "g1,o2"}}


@pytest.fixture
def tool_file(tmp_path):
    path = tmp_path / "chip.pic.yml"
    path.write_text(TOOL_FILE)
    return path


def test_flat_file_with_other_keys_first_on_the_command_line(orlim, tool_file):
    done = orlim("convert", tool_file, "-f", "json")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == CONVERTED
    done = orlim("simplify", tool_file, "--remove-twoports", "straight", "-f", "json")
    assert done.returncode == 0, done.stderr
    simplified = json.loads(done.stdout)
    assert list(simplified["instances"]) == ["g1", "g2"]
    assert simplified["nets"] == [{"p1": "g1,o1", "p2": "g2,o1"}]
    # The other top-level keys are kept, after the netlist fields.
    assert list(simplified)[-5:] == ["name", "pdk", "schema", "info", "version"]
    assert simplified["info"] == {"author": "someone"}


def test_flat_file_with_other_keys_first_in_python(tool_file):
    loaded = json.loads(_orlim.load_schematics([str(tool_file)]))
    assert list(loaded) == ["chip"]
    assert loaded["chip"]["pdk"] == "generic" and loaded["chip"]["version"] == 2
    text = json.dumps(yaml.safe_load(TOOL_FILE))
    assert json.loads(_orlim.convert(text)) == CONVERTED
    simplified = json.loads(_orlim.simplify(text, ["straight"], output_format="px"))
    assert simplified["nets"] == [{"p1": "g1,o1", "p2": "g2,o1"}]
    assert simplified["name"] == "chip"


def test_sequence_with_an_empty_entry(orlim, tmp_path):
    path = tmp_path / "empty.pic.yml"
    path.write_text(EMPTY_ENTRY_FILE)
    nets = [{"p1": "a,o1", "p2": "b,o1"}, {"p1": ",", "p2": ","}, {"p1": "a,o2", "p2": "b,o2"}]
    done = orlim("convert", path, "-f", "json")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["nets"] == nets
    loaded = json.loads(_orlim.load_schematics([str(path)]))
    assert loaded["empty"]["nets"] == nets


def test_alias_bomb_fails_cleanly(orlim, tmp_path):
    lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
    for i in range(1, 12):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]")
    path = tmp_path / "bomb.pic.yml"
    path.write_text("\n".join(lines) + "\ninstances: {u: {component: c, settings: {s: *a11}}}\n")
    done = orlim("convert", path)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.startswith("Error: Parse error: ")
    with pytest.raises(ValueError, match="^Failed to load schematics: Parse error: "):
        _orlim.load_schematics([str(path)])


def test_version_is_the_projects(orlim):
    with open(ROOT / "pyproject.toml", "rb") as f:
        version = tomllib.load(f)["project"]["version"]
    assert orlim("--version").stdout == f"orlim {version}\n"
    sys.path.insert(0, str(ROOT / "python"))
    import orlim as package
    assert package.__version__ == version
