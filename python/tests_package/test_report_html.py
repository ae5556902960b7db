"""The report page in a real browser: headless Chromium renders the page
`tevora check --html` writes, with and without JavaScript; the numbers in
the DOM it rendered are the --json document's, the page takes screenshots at
desktop and phone widths into the build tree, and hostile cells stay text.

TEVORA_DOCS_SCREENSHOT=1 also writes docs/report.png (`make report-png`).
"""

import contextlib
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import zlib

import pytest

pytest.importorskip("html5lib")

from conftest import REPO  # noqa: E402
from report_page import (  # noqa: E402
    NS,
    example_lines,
    expected,
    expected_examples,
    external_references,
    parse_strict,
    shown,
)

BROWSER = shutil.which("chromium") or shutil.which("chromium-browser")
if BROWSER is None and os.environ.get("CI") == "true":
    raise RuntimeError("CI needs Chromium for the report page's tests: tools/deps installs it")
pytestmark = pytest.mark.skipif(BROWSER is None, reason="no chromium on PATH (tools/deps installs it)")

BUILD = pathlib.Path(os.environ.get("TEVORA_BUILD", REPO / "build"))
SHOTS = BUILD / "report-screenshots"
CATALOGUE = REPO / "examples" / "catalogue.csv"
WIDTHS = {"desktop": (1280, 1800), "phone": (390, 1600)}
DOCS_PNG = REPO / "docs" / "report.png"
DOCS_SIZE = (1000, 1150)
TIMEOUT = 120


def chromium(*args):
    """One headless run with a profile of its own; its stdout."""
    with tempfile.TemporaryDirectory() as profile:
        done = subprocess.run(
            [
                BROWSER,
                "--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--disable-extensions",
                "--no-first-run",
                "--hide-scrollbars",
                "--force-device-scale-factor=1",
                f"--user-data-dir={profile}",
                *args,
            ],
            capture_output=True,
            text=True,
            timeout=TIMEOUT,
        )
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout


# With scripts disabled Chromium serialises no DOM and takes no screenshot: a
# policy that allows no script does the same job and lets both work.
NO_SCRIPT = '<meta http-equiv="Content-Security-Policy" content="script-src \'none\'">'


def no_script(page):
    """A copy of the page in which no script may run."""
    copy = page.with_name(f"no-script-{page.name}")
    copy.write_text(page.read_text(encoding="utf-8").replace("<head>", f"<head>{NO_SCRIPT}", 1), encoding="utf-8")
    return copy


def rendered(page, script=True):
    """The DOM Chromium made of the page, serialised."""
    return chromium("--dump-dom", (page if script else no_script(page)).as_uri())


def screenshot(page, out, size, *options):
    out.parent.mkdir(parents=True, exist_ok=True)
    chromium(*options, f"--screenshot={out}", f"--window-size={size[0]},{size[1]}", page.as_uri())
    return png_size(out.read_bytes())


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


HOSTILE_CSV = (
    "sku,gtin\n"
    "a,\"<script>document.title='x'</script>\"\n"
    'b,"""><img src=x onerror=alert(1)>"\n'
    "c,\u202e4006381333931\u202c\n"
    "d,\u200f\u05d0\u05d1\u200e\n"
    'e,"' + "<b>" * 2000 + '"\n'
    "f,4006381333932\n"
    "g,4006381333931\n"
)


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    """{name: (page path, --json document)} for the catalogue and a file of hostile cells."""
    from tevora import cli

    where = tmp_path_factory.mktemp("pages")
    hostile = where / "hostile <&>.csv"
    hostile.write_text(HOSTILE_CSV, encoding="utf-8")
    found = {}
    here = os.getcwd()
    # The catalogue named as the README names it.
    os.chdir(REPO)
    try:
        for name, source in (("catalogue", CATALOGUE.relative_to(REPO)), ("hostile", hostile)):
            page, doc = where / f"{name}.report.html", where / f"{name}.json"
            with open(doc, "w") as out, contextlib.redirect_stdout(out):
                assert cli.main(["check", str(source), "--html", str(page), "--json"]) == 0
            found[name] = (page, json.loads(doc.read_text()))
    finally:
        os.chdir(here)
    return found


@pytest.mark.parametrize("script", [True, False], ids=["script", "no script"])
@pytest.mark.parametrize("name", ["catalogue", "hostile"])
def test_the_rendered_page_shows_the_documents_numbers(pages, name, script):
    page, doc = pages[name]
    tree = parse_strict(rendered(page, script))
    assert shown(tree) == expected(doc)
    assert example_lines(tree) == expected_examples(doc)
    # Nothing a cell held became an element or ran: the title is the page's own.
    title = "".join(next(tree.iter(f"{NS}title")).itertext())
    assert title.startswith("tevora check: ") and not list(tree.iter(f"{NS}img")) and not list(tree.iter(f"{NS}b"))


@pytest.mark.parametrize("name", ["catalogue", "hostile"])
def test_the_page_parses_as_html5_and_reaches_nothing_outside(pages, name):
    page, _ = pages[name]
    text = page.read_text(encoding="utf-8")
    tree = parse_strict(text)
    style = "".join("".join(e.itertext()) for e in tree.iter(f"{NS}style"))
    assert external_references(tree, style) == []
    assert not list(tree.iter(f"{NS}script")) and not list(tree.iter(f"{NS}link"))


@pytest.mark.parametrize("width", WIDTHS)
def test_screenshots_at_desktop_and_phone_widths_look_the_same_without_scripts(pages, width):
    page, _ = pages["catalogue"]
    size = WIDTHS[width]
    assert screenshot(page, SHOTS / f"catalogue-{width}.png", size) == size
    without = SHOTS / f"catalogue-{width}-no-script.png"
    assert screenshot(no_script(page), without, size) == size
    # Pixel for pixel above the last fifth: headless Chromium sometimes
    # takes a shot with the page's bottom edge a few rows off, under load.
    shown = png_rows((SHOTS / f"catalogue-{width}.png").read_bytes())
    assert png_rows(without.read_bytes())[: size[1] * 4 // 5] == shown[: size[1] * 4 // 5]


def png_pixels(data):
    """A PNG's image data inflated: each row its filter byte, then its pixels."""
    chunks, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        if kind == b"IDAT":
            chunks += data[at + 8 : at + 8 + length]
        at += 12 + length
    return zlib.decompress(chunks)


def png_rows(data):
    """The rows of a PNG as its encoder filtered them: one encoder given the
    same pixels in the same rows above writes the same bytes."""
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    assert depth == 8 and colour in (2, 6), (depth, colour)
    stride = 1 + width * (3 if colour == 2 else 4)
    raw = png_pixels(data)
    return [raw[y * stride : (y + 1) * stride] for y in range(height)]


def first_pixel(data):
    """The top-left pixel of a PNG: whatever the row's filter, the first
    pixel of the first row is stored as it is."""
    return tuple(png_pixels(data)[1:4])


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_the_page_follows_the_colour_scheme(pages, scheme):
    page, _ = pages["catalogue"]
    out = SHOTS / f"catalogue-{scheme}.png"
    options = ["--force-dark-mode", "--blink-settings=preferredColorScheme=0"] if scheme == "dark" else []
    screenshot(page, out, WIDTHS["desktop"], *options)
    brightness = sum(first_pixel(out.read_bytes())) / 3
    assert brightness < 60 if scheme == "dark" else brightness > 200


def test_the_page_prints_on_a4(pages):
    page, _ = pages["catalogue"]
    pdf = SHOTS / "catalogue.pdf"
    chromium("--no-pdf-header-footer", f"--print-to-pdf={pdf}", page.as_uri())
    data = pdf.read_bytes()
    boxes = {tuple(round(float(v)) for v in m) for m in re.findall(rb"/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)", data)}
    # A4 is 595 by 842 points; the catalogue's report takes a few pages.
    assert data.startswith(b"%PDF") and boxes == {(595, 842)}, boxes
    assert 1 <= len(re.findall(rb"/Type\s*/Page[^s]", data)) <= 8


def test_the_phone_layout_does_not_scroll_sideways(pages):
    """At a phone's width the charts stack above their tables: the page is
    no wider than the window (a script measures it, for this test only)."""
    page, _ = pages["catalogue"]
    probe = page.with_name("probe.html")
    probe.write_text(
        page.read_text(encoding="utf-8").replace(
            "</body>",
            "<script>document.body.dataset.width=document.documentElement.scrollWidth;"
            "document.body.dataset.window=window.innerWidth</script></body>",
        ),
        encoding="utf-8",
    )
    dom = chromium("--window-size=390,1600", "--dump-dom", probe.as_uri())
    body = next(parse_strict(dom).iter(f"{NS}body"))
    # Headless windows may be wider than asked (500 pixels at least), still a phone's layout.
    window = int(body.get("data-window"))
    assert window < 700 and int(body.get("data-width")) <= window


@pytest.mark.skipif(not os.environ.get("TEVORA_DOCS_SCREENSHOT"), reason="TEVORA_DOCS_SCREENSHOT=1 writes docs/")
def test_write_the_readme_screenshot(pages):
    page, _ = pages["catalogue"]
    assert screenshot(page, DOCS_PNG, DOCS_SIZE) == DOCS_SIZE
    assert DOCS_PNG.stat().st_size < 200_000
