"""Reading a report page back: the numbers it shows, found in its DOM, and the
numbers the --json document says it should show, formulated apart from the
renderer. Shared by the tests that parse the page themselves and those that
read what Chromium rendered."""

import html5lib

from tevora._io.report import _shown

NS = "{http://www.w3.org/1999/xhtml}"


def parse_strict(text, fragment=False):
    """The page's tree; any HTML5 parse error fails."""
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=True)
    return parser.parseFragment(text) if fragment else parser.parse(text)


def words_of(text):
    return " ".join(text.split())


def words(element):
    return words_of("".join(element.itertext()))


def shown(tree):
    """What the page shows: {(section, key): (count text, share text or None)}."""
    found = {}
    for element in tree.iter():
        attrs = element.attrib
        if "data-number" in attrs:
            found[("number", attrs["data-number"])] = (words(element), None)
        cells = {c.get("class"): words(c) for c in element.findall(f"{NS}td")}
        if "data-part" in attrs:
            found[("part", attrs["data-part"])] = (cells["count"], cells["share"])
        elif "data-chart" in attrs:
            found[(attrs["data-chart"], attrs["data-key"])] = (cells["count"], cells["share"])
        elif element.tag == f"{NS}tr" and "data-fact" in attrs:
            found[("fact", attrs["data-fact"])] = (cells["count"], None)
    return found


def example_lines(tree):
    """The example rows each <details> lists, keyed by its data-examples."""
    return {
        d.get("data-examples"): [words(li) for li in d.iter(f"{NS}li") if li.get("class") != "more"]
        for d in tree.iter(f"{NS}details")
    }


def expected(doc):
    """What the page should show for `doc`, read straight from the document."""
    cells = doc["cells"]

    def pair(count):
        return (f"{count:,}", f"{100 * count / cells:.1f}%" if cells else "-")

    gtins = doc["gtins"]
    empty = cells - gtins["total"] - doc["refused_count"]
    out = {
        ("number", "cells"): (f"{cells:,}", None),
        ("number", "gtins"): (f"{gtins['total']:,}", None),
        ("number", "refused"): (f"{doc['refused_count']:,}", None),
        ("number", "cleaned"): (f"{doc['cleaning']['cleaned']:,}", None),
        ("part", "valid"): pair(gtins["valid_check_digit"]),
        ("part", "wrong"): pair(gtins["wrong_check_digit"]),
        ("part", "refused"): pair(doc["refused_count"]),
        ("part", "empty"): pair(empty),
        ("fact", "collision_keys"): (f"{doc['key_collisions']['keys']:,}", None),
        ("fact", "collision_rows"): (f"{doc['key_collisions']['rows']:,}", None),
        ("fact", "duplicate_rows"): (f"{doc['duplicate_rows']:,}", None),
    }
    for reason, item in doc["refused"].items():
        out[("refused", reason)] = pair(item["count"])
    for name in ("scientific_notation", "lost_digits"):
        if doc[name]["count"]:
            out[("changed_numbers", name)] = pair(doc[name]["count"])
    for name, item in doc["cleaning"].items():
        if name != "cleaned":
            out[("cleaning", name)] = pair(item["count"])
    for name, count in doc["encodings"].items():
        out[("encodings", name)] = pair(count)
    for name, item in doc["allocations"].items():
        out[("allocations", name)] = pair(item["count"])
    for name, item in doc["flags"].items():
        out[("flags", name)] = pair(item["count"])
    if "csv" in doc:
        out[("fact", "ragged_rows")] = (f"{doc['csv']['ragged_rows']:,}", None)
        out[("fact", "stray_quotes")] = (f"{doc['csv']['stray_quotes']:,}", None)
    return out


def expected_examples(doc):
    """The example lines each category should list, as the text report writes them."""

    def lines(examples):
        return [words_of(f"row {x['row']:,}: {_shown(x['raw'])}") for x in examples]

    out = {
        "wrong": [
            words_of(f"row {x['row']:,}: {_shown(x['raw'])} (expected {x['expected_check_digit']})")
            for x in doc["gtins"]["wrong_check_digit_examples"]
        ]
    }
    for section, items in (("refused", doc["refused"]), ("flags", doc["flags"])):
        out.update({f"{section}-{k}": lines(v["examples"]) for k, v in items.items()})
    out.update({f"cleaning-{k}": lines(v["examples"]) for k, v in doc["cleaning"].items() if k != "cleaned"})
    for name in ("scientific_notation", "lost_digits"):
        out[f"changed_numbers-{name}"] = lines(doc[name]["examples"])
    return {k: v for k, v in out.items() if v}


def external_references(tree, style_text):
    """Every attribute or CSS that would reach outside the page."""
    found = []
    for element in tree.iter():
        for name, value in element.attrib.items():
            local = name.rsplit("}", 1)[-1]
            if local in ("src", "href", "srcset", "action", "poster", "data", "background") and not value.startswith(
                "#"
            ):
                found.append((element.tag, name, value))
    for bad in ("@import", "url(", "http:", "https:", "//"):
        if bad in style_text:
            found.append(("style", bad, ""))
    return found
