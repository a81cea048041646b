"""Writes the xls benchmark workbooks with xlwt into the folder argv[1]: small.xls (a few dozen
cells on three sheets, the second one active) and large.xls (about 5 MB: 13,000 rows of numbers
and distinct texts)."""
import os
import sys

import xlwt

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

wb = xlwt.Workbook(encoding="utf-8")
for name in ("One", "Two", "Three"):
    ws = wb.add_sheet(name)
    for r in range(10):
        ws.write(r, 0, "text %d" % r)
        ws.write(r, 1, r * 1.5)
        ws.write(r, 2, r)
wb.set_active_sheet(1)
wb.save(os.path.join(out, "small.xls"))

wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Data")
for r in range(13000):
    for c in range(0, 10, 2):
        ws.write(r, c, "row %d column %d 見積" % (r, c))
        ws.write(r, c + 1, r * 0.37 + c)
wb.save(os.path.join(out, "large.xls"))
