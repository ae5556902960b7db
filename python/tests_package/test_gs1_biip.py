"""tevora.gs1 against biip, a peer that reads one barcode at a time.

Over generated element strings (bracketed, and as a scanner sends them) and
Digital Link URIs, the two must give the same GTIN and the same elements in
the same order, or both give no GTIN. What differs on purpose:

- A wrong check digit: biip refuses the GTIN; tevora reads it, as its cell
  parser does every GTIN, and reports `check_digit_is_valid` False.
- A date that is no real date (month 13, day 32): biip refuses the payload;
  tevora keeps the element as written and leaves the decoded date None.
- A trailing slash after a Digital Link path: tevora reads the URI, biip
  refuses it; the slash adds nothing.
- A space inside a payload (after the symbology identifier, say): tevora
  refuses it, as no element holds a space; biip strips spaces around the
  identifier and the data, and reads on.
- A broken percent escape ("%A" with no second hex digit): tevora refuses the
  URI (bad_uri); biip keeps the "%" as written.
- A variable-length value running past its AI's longest length with no GS
  after it: tevora refuses (bad_length), as a missing separator leaves the
  value's end unknown; biip cuts it at the longest length and reads on.
- An AI newer than the GS1 Barcode Syntax Dictionary tevora's table comes
  from (717, ...): unknown_ai in tevora; biip's own table may have it.
- A /01/ path value of fewer digits than a GTIN-8 (or 9 to 11): biip fills
  any such digits to fourteen; tevora takes 8, 12, 13 or 14, as its cell
  parser does, and refuses others (bad_length).
- A path that ends in its key with no value ("/01/?..."): tevora refuses the
  URI (bad_uri); biip may take a GTIN from the query that follows.
- A numeric query key that names no AI (?100=...) or has no value (?37,
  ?37=): tevora refuses the URI (unknown_ai, bad_uri, bad_length), taking
  all-digit keys for AIs; biip skips it as it skips keys such as linkType.
- An AI repeated in a query string: biip keeps one, tevora each, in order.
- GS1's short path names (gtin, lot, ser, cpv) and the DotCode identifier
  ]J1: tevora reads them, biip does not know them.
- Bracketed element strings are compared with biip's reader of that form
  (GS1Message.parse_hri); a cell without (01) or (02) gives no GTIN in tevora
  and a message without one in biip: both "no GTIN".
"""

import urllib.parse

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import tevora.gs1 as gs1

biip = pytest.importorskip("biip")
from biip.gs1_messages import GS1Message  # noqa: E402

GS = "\x1d"
# CSET 82 without the parentheses, which the bracketed form cannot hold.
SAFE = "!\"%&'*+,-./0123456789:;<=>?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"
DATE_AIS = {"11", "12", "13", "15", "16", "17"}


def check_digit(thirteen: str) -> str:
    total = sum(int(c) * (3 if i % 2 == 0 else 1) for i, c in enumerate(thirteen))
    return str((10 - total % 10) % 10)


gtins = st.text("0123456789", min_size=13, max_size=13).map(lambda d: d + check_digit(d))
dates = st.dates(min_value=__import__("datetime").date(1980, 1, 1), max_value=__import__("datetime").date(2070, 12, 31))
yymmdd = dates.map(lambda d: d.strftime("%y%m%d"))
elements = st.one_of(
    st.tuples(st.just("10"), st.text(SAFE, min_size=1, max_size=20)),
    st.tuples(st.just("21"), st.text(SAFE, min_size=1, max_size=20)),
    st.tuples(st.sampled_from(sorted(DATE_AIS)), yymmdd),
    st.tuples(st.sampled_from(["3100", "3102", "3103", "3205"]), st.text("0123456789", min_size=6, max_size=6)),
    st.tuples(st.just("37"), st.text("0123456789", min_size=1, max_size=8)),
    st.tuples(st.just("400"), st.text(SAFE, min_size=1, max_size=30)),
)
FIXED = {"11", "12", "13", "15", "16", "17", "3100", "3102", "3103", "3205"}


def unbracketed(gtin, pairs, symbology="]C1"):
    out = symbology + "01" + gtin
    for i, (ai, value) in enumerate(pairs):
        out += ai + value
        if ai not in FIXED and i < len(pairs) - 1:
            out += GS
    return out


def bracketed(gtin, pairs):
    return "(01)" + gtin + "".join(f"({ai}){value}" for ai, value in pairs)


def digital_link(gtin, pairs):
    """The URI of `pairs` (at most one 10 and one 21, which go in the path) and the
    elements in the order the URI holds them: path qualifiers, then the query."""
    path = [p for ai in ("10", "21") for p in pairs if p[0] == ai]
    query = [p for p in pairs if p[0] not in ("10", "21")]
    uri = f"https://example.com/shop/01/{gtin}" + "".join(f"/{a}/{urllib.parse.quote(v, safe='')}" for a, v in path)
    if query:
        uri += "?" + "&".join(f"{a}={urllib.parse.quote(v, safe='')}" for a, v in query)
    return uri, path + query


def tevora_outcome(cell):
    r = gs1.read(cell)
    return None if r.gtin is None else (r.gtin, [(ai, v) for ai, v in r.elements])


def biip_outcome(cell, hri=False):
    if hri:
        try:
            message = GS1Message.parse_hri(cell)
        except biip.ParseError:
            return None
    else:
        result = biip.parse(cell)
        message = result.gs1_message or result.gs1_digital_link_uri
        if message is None:
            return None
    pairs = [(e.ai.ai, e.value) for e in message.element_strings]
    key = next((p for p in pairs if p[0] == "01"), None) or next((p for p in pairs if p[0] == "02"), None)
    if key is None:
        return None
    pairs.remove(key)
    return key[1], pairs


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(gtins, st.lists(elements, max_size=5))
def test_same_gtin_and_elements(gtin, pairs):
    raw = unbracketed(gtin, pairs)
    assert tevora_outcome(raw) == biip_outcome(raw) == (gtin, pairs)
    hri = bracketed(gtin, pairs)
    assert tevora_outcome(hri) == biip_outcome(hri, hri=True) == (gtin, pairs)
    # A Digital Link URI holds each AI once: keep the first of each.
    single = [p for i, p in enumerate(pairs) if p[0] not in [q[0] for q in pairs[:i]]]
    uri, expected = digital_link(gtin, single)
    assert tevora_outcome(uri) == biip_outcome(uri) == (gtin, expected)


def documented(cell, ours, theirs):
    """Whether a disagreement is one the module docstring lists."""
    r = gs1.read(cell)
    if ours is not None and theirs is None:
        if r.check_digit_is_valid is False:
            return True
        if any(ai in DATE_AIS for ai, _ in r.elements) and biip_date_refusal(cell):
            return True
        if r.form == "digital_link" and cell.split("?")[0].endswith("/"):
            return True
    if ours is None and theirs is not None and space_stripped_agrees(cell, theirs):
        return True
    if ours is None and theirs is not None and r.reason == "bad_length" and r.form == "unbracketed":
        return True
    if ours is None and theirs is not None and r.reason == "bad_uri" and "%" in cell:
        return True
    if ours is None and theirs is not None and r.reason == "unknown_ai":
        if any(gs1.read(f"(01)00000000000000({ai}){v}").reason == "unknown_ai" for ai, v in theirs[1]):
            return True
    if ours is None and theirs is not None and r.form == "digital_link" and r.reason == "bad_length":
        segments = urllib.parse.urlsplit(cell).path.split("/")
        key = segments[segments.index("01") + 1] if "01" in segments[:-1] else ""
        if key.isdigit() and len(key) not in (8, 12, 13, 14):
            return True
    if ours is None and theirs is not None and r.reason == "bad_uri":
        path = urllib.parse.urlsplit(cell).path.rstrip("/")
        if path.endswith(("/01", "/gtin")):
            return True
    if ours is None and theirs is not None and r.form == "digital_link":
        for param in urllib.parse.urlsplit(cell).query.split("&"):
            key, _, value = param.partition("=")
            if key.isdigit() and (not value or gs1.read(f"(01)00000000000000({key}){value}").reason == "unknown_ai"):
                return True
    return False


def space_stripped_agrees(cell, theirs):
    return " " in cell and tevora_outcome(cell.replace(" ", "")) == theirs


def biip_date_refusal(cell):
    result = biip.parse(cell)
    error = result.gs1_message_error or result.gs1_digital_link_uri_error or ""
    return any(f"GS1 AI ({ai}) pattern" in error or f"GS1 AI ({ai}) date" in error for ai in DATE_AIS)


@st.composite
def mutated(draw):
    gtin, pairs = draw(gtins), draw(st.lists(elements, max_size=4))
    cell = draw(st.sampled_from([unbracketed(gtin, pairs), digital_link(gtin, pairs[:1])[0]]))
    at = draw(st.integers(0, len(cell)))
    kind = draw(st.sampled_from(["delete", "insert", "replace"]))
    char = draw(st.sampled_from(list("0123456789A(/%?&=") + [GS, " "]))
    if kind == "delete" and at < len(cell):
        return cell[:at] + cell[at + 1 :]
    if kind == "replace" and at < len(cell):
        return cell[:at] + char + cell[at + 1 :]
    return cell[:at] + char + cell[at:]


# The same examples every run: a new difference shows when the reader or the
# peer changes, never at random in CI. (Run with derandomize off to explore.)
@settings(max_examples=400, deadline=None, derandomize=True, suppress_health_check=[HealthCheck.too_slow])
@given(mutated())
def test_broken_payloads_agree_or_differ_as_documented(cell):
    r = gs1.read(cell)
    assume(r.form in ("unbracketed", "digital_link"))
    try:
        theirs = biip_outcome(cell)
    except biip.ParseError:
        theirs = None
    ours = tevora_outcome(cell)
    assert ours == theirs or documented(cell, ours, theirs), (ours, theirs)
