"""The words the `tevora` command and its formats share with the user, written
once: the flags that messages tell the user to give, the pseudo-reasons a
report and a cleaned file use beside the refusals of `parse`, and the
largest cell a spreadsheet holds."""

from __future__ import annotations

# The flags, as the arguments define them and messages name them.
COLUMN = "--column"
ENCODING = "--encoding"
DELIMITER = "--delimiter"
QUOTE = "--quote"
SHEET = "--sheet"
JSON = "--json"
FAIL_ON = "--fail-on"
ROWS_CSV = "--rows-csv"
HTML = "--html"
OUTPUT = "--output"
KEY_COLUMN = "--key-column"
EXPLAIN = "--explain"
TRUST_NUMBERS = "--trust-numbers"
GS1 = "--gs1"
GTIN_COLUMN = "--gtin-column"

# A number a spreadsheet turned to scientific notation and back: its reason in
# an --explain column, and what it probably is, in the report and the messages.
LOST_DIGITS_REASON = "lost_digits"
LOST_DIGITS = "probably lost digits in scientific notation"
LOST_DIGITS_MESSAGE = f"{LOST_DIGITS}; kept as it was ({TRUST_NUMBERS} rewrites it)"

# The most characters a spreadsheet cell holds; the native scanner never takes
# a longer CSV cell for a GTIN.
CELL_TEXT_LIMIT = 32_767
