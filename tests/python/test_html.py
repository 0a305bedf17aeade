"""`orlim lvs --html`: the visual report, parsed with the standard library's HTML parser."""

import re
from html.parser import HTMLParser

import pytest

from rdb_check import load_rdb
from test_lvs import SCHEMATIC, build_layout, schematic, write_pic

# Arms swapped: two straights missing in the schematic and four net errors, all placed.
SWAPPED = schematic(nets=[{"p1": "split,o2", "p2": "combine,o2"},
                          {"p1": "split,o3", "p2": "combine,o3"}])


class Page(HTMLParser):
    """Elements of interest with their attributes, and the texts per entry."""

    def __init__(self, text):
        super().__init__()
        self.elements = []  # (tag, attrs, entry id or None, inside an svg)
        self.entry = None
        self.svg_depth = 0
        self.texts = {}  # entry id -> [text]
        self.svgs = {}  # entry id (None for the overview) -> count
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "section":
            self.entry = attrs.get("id")
        if tag == "svg":
            self.svg_depth += 1
            self.svgs[self.entry] = self.svgs.get(self.entry, 0) + 1
        self.elements.append((tag, attrs, self.entry, self.svg_depth > 0))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag == "svg":
            self.svg_depth -= 1
        if tag == "section":
            self.entry = None

    def handle_data(self, data):
        if self.entry is not None:
            self.texts.setdefault(self.entry, []).append(data)

    def find(self, tag, entry=..., **attrs):
        return [a for t, a, e, _ in self.elements
                if t == tag and (entry is ... or e == entry)
                and all(a.get(k) == v for k, v in attrs.items())]


def run_html(orlim, tmp_path, doc, *extra):
    layout = build_layout(tmp_path / "mzi.gds")
    html = tmp_path / "report.html"
    run = orlim("lvs", layout, write_pic(tmp_path, doc), "-o", tmp_path / "out.lyrdb",
                "--html", html, *extra)
    return run, html


def test_every_error_has_an_entry_with_its_message_picture_and_markers(tmp_path, orlim):
    run, html = run_html(orlim, tmp_path, SWAPPED)
    assert run.returncode == 1
    lines = run.stderr.splitlines()
    assert lines[-2] == f"Wrote HTML report to {html}"
    assert lines[-1].startswith("LVS FAILED: 6 error(s)")
    page = Page(html.read_text())
    items = [(i["category"], i["texts"][0]) for i in load_rdb(tmp_path / "out.lyrdb")["items"]]
    assert len(items) == 6

    # One entry per item in the database's order, showing its message, one picture each.
    ids = [a["id"] for a in page.find("section")]
    assert ids == [f"e{n}" for n in range(1, 7)]
    for entry, (_, message) in zip(ids, items):
        assert message in "".join(page.texts[entry])
        assert page.svgs[entry] == 1
        # Layer 1/0 is drawn, and the instance names stand in every picture.
        assert page.find("path", entry, **{"class": "l0"})
        labels = "".join(page.texts[entry])
        assert "split" in labels and "combine" in labels
    assert page.svgs[None] == 1  # the overview

    # The net split,o2 <-> combine,o2 is drawn as the edge between the two ports.
    entry = next(e for e, (_, m) in zip(ids, items) if "split,o2 <-> combine,o2" in m)
    assert page.find("line", entry, **{"class": "mk"}) == [
        {"class": "mk", "x1": "10", "y1": "0.625", "x2": "20", "y2": "-0.625"}]
    # A straight missing in the schematic is boxed around its ports (10..20, widened in y).
    entry = next(e for e, (c, m) in zip(ids, items)
                 if c.endswith("instance.missing_in_schematic") and "_10000_625'" in m)
    assert page.find("rect", entry, **{"class": "mk"}) == [
        {"class": "mk", "x": "10", "y": "-0.375", "width": "10", "height": "2"}]

    # The overview links every marker to its entry, and every link target exists.
    links = [a["href"] for a in page.find("a", None)]
    assert links == [f"#{e}" for e in ids]
    targets = {a["id"] for t, a, _, _ in page.elements if "id" in a}
    assert all(a["href"][1:] in targets for t, a, _, _ in page.elements if "href" in a)

    # Counts per kind, the files and the version at the top.
    text = html.read_text()
    assert "<b>LVS FAILED: 6 error(s)</b>" in text
    counts = dict(re.findall(r"<td>(LVS\.[a-z_.]+)</td><td class=\"n\">(\d+)</td>", text))
    assert counts["LVS.instance.missing_in_schematic"] == "2"
    assert counts["LVS.net.missing_in_layout"] == "2"
    assert counts["LVS.net.missing_in_schematic"] == "2"
    assert counts["LVS.short"] == "0"
    assert str(tmp_path / "mzi.gds") in text and "mzi.pic.yml" in text
    assert re.search(r"Date: \d{4}-\d\d-\d\d<br>orlim \d+\.\d+\.\d+", text)


def test_report_is_self_contained(tmp_path, orlim):
    run, html = run_html(orlim, tmp_path, SWAPPED)
    page = Page(html.read_text())
    refs = [(k, v) for _, a, _, _ in page.elements for k, v in a.items() if k in ("src", "href")]
    assert refs and all(v.startswith("#") or v.startswith("data:") for _, v in refs)
    assert not page.find("script") and not page.find("link") and not page.find("img")
    assert not re.search(r"url\(|@import|https?:", html.read_text())


def test_normal_output_is_unchanged_by_the_report(tmp_path, orlim):
    layout = build_layout(tmp_path / "mzi.gds")
    pic = write_pic(tmp_path, SWAPPED)
    for fmt in ("yaml", "json", "lyrdb"):
        plain = orlim("lvs", layout, pic, "-f", fmt)
        with_html = orlim("lvs", layout, pic, "-f", fmt, "--html", tmp_path / f"{fmt}.html")
        assert with_html.returncode == plain.returncode == 1
        assert with_html.stdout == plain.stdout
        lines = with_html.stderr.splitlines()
        assert lines.pop(-2) == f"Wrote HTML report to {tmp_path / f'{fmt}.html'}"
        assert lines == plain.stderr.splitlines()
        assert (tmp_path / f"{fmt}.html").stat().st_size > 0
        if fmt == "lyrdb":
            (tmp_path / "plain.lyrdb").write_text(plain.stdout)
            assert load_rdb(tmp_path / "plain.lyrdb")["cells"] == ["mzi"]


def test_passing_run_and_configured_file(tmp_path, orlim):
    layout = build_layout(tmp_path / "mzi.gds")
    pic = write_pic(tmp_path, SCHEMATIC)
    (tmp_path / "orlim.toml").write_text('html-report = "configured.html"\n')
    run = orlim("lvs", layout, pic, "-f", "yaml", cwd=tmp_path)
    assert run.returncode == 0
    assert run.stderr == "Wrote HTML report to configured.html\nLVS PASSED\n"
    page = Page((tmp_path / "configured.html").read_text())
    assert not page.find("section")
    assert page.svgs == {None: 1}
    # The configured report draws the layout too.
    assert page.find("path", None, **{"class": "l0"})
    # The option wins over the configuration.
    run = orlim("lvs", layout, pic, "-f", "yaml", "--html", "given.html", cwd=tmp_path)
    assert run.returncode == 0 and (tmp_path / "given.html").exists()
    assert "LVS PASSED" in (tmp_path / "given.html").read_text()


@pytest.mark.parametrize("target", ["missing/report.html", "."])
def test_unwritable_report_is_an_error_after_the_output(tmp_path, orlim, target):
    layout = build_layout(tmp_path / "mzi.gds")
    pic = write_pic(tmp_path, SCHEMATIC)
    run = orlim("lvs", layout, pic, "-f", "yaml", "--html", tmp_path / target)
    assert run.returncode == 1
    assert run.stdout == "ok: true\nerror_count: 0\n\n"
    assert run.stderr.startswith("Error: ") and run.stderr.count("\n") == 1
    assert not list(tmp_path.glob("**/*.tmp*"))
