"""Prints every cell of every worksheet of each xlsx/xlsm file named, as openpyxl reads it
(cached values): a line "== FILE" per file, then "SHEET<TAB>ADDRESS<TAB>KIND<TAB>TEXT" per cell
that holds something, TEXT with backslash escapes for tab, newline, CR and backslash. Used by
the write-back tests as a reader no one here wrote."""
import datetime
import sys
import warnings

import openpyxl

warnings.filterwarnings("ignore")


def text_of(cell):
    v = cell.value
    if cell.data_type == "e":
        return "error", str(v)
    if isinstance(v, bool):
        return "boolean", "True" if v else "False"
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return "date", v.isoformat()
    if isinstance(v, (int, float)):
        return "number", repr(float(v))
    return "text", str(v)


for path in sys.argv[1:]:
    print("== " + path)
    wb = openpyxl.load_workbook(path, data_only=True)
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                kind, text = text_of(cell)
                text = text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")
                print(f"{ws.title}\t{cell.coordinate}\t{kind}\t{text}")
