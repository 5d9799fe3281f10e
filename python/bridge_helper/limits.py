"""What a preview, a file sample or a workbook may cost: the helper's tunables, in one place.

The other modules read them from here each time they use them (`limits.PREVIEW_MAX_ROWS`), so a
value changed here holds at once for every reader.
"""

# The grid lays out only the rows in view, so a preview can carry a large table whole; beyond this
# many rows it carries the first ones, and `total_rows` tells how many the table holds.
PREVIEW_MAX_ROWS = 100_000

# The page also lays out every column and every character it is given: 10,000 columns or one 50 MB
# cell take the web view to gigabytes. The preview keeps at most this many columns (the footer
# says how many more the table has) and cuts each cell's text to this many characters, the last
# one an ellipsis. Scripts and exports still see the whole table.
PREVIEW_MAX_COLUMNS = 500
PREVIEW_MAX_CELL_CHARS = 2000

# Encoding detection and delimiter sniffing look at the start of a file only; a file that goes
# wrong after the sample is detected again as a whole.
ENCODING_SAMPLE_BYTES = 256 * 1024
DELIMITER_SAMPLE_CHARACTERS = 64 * 1024

# Workbooks are refused past these sizes (counted cells, declared unpacked bytes, unpacked bytes
# per packed byte of a large part); a genuine 1,000,000 × 100 workbook stays within them.
WORKBOOK_MAX_CELLS = 150_000_000
WORKBOOK_MAX_UNCOMPRESSED_BYTES = 8 * 1024**3
WORKBOOK_MAX_EXPANSION_RATIO = 250

# What a run may hand back besides the table: a value left in `result` shows as a compact table of
# at most this many rows and columns (the rest counted), each cell and a text cut to these lengths.
ANSWER_MAX_ROWS = 20
ANSWER_MAX_COLUMNS = 8
ANSWER_MAX_CELL_CHARS = 200
ANSWER_MAX_TEXT_CHARS = 4000

# Charts a run leaves open: the first few are drawn, each no larger than this on either side and
# no longer than this as SVG text (a scatter of a million points is not); the others are counted.
CHARTS_MAX_PER_RUN = 4
CHART_MAX_INCHES = 12.0
CHART_MAX_SVG_BYTES = 3 * 1024 * 1024

# A table computed on a cluster hands over no more than its first screen of rows at a load or a
# change; the grid asks for the rest window by window.
LAZY_PREVIEW_ROWS = 200
