#!/usr/bin/python3
"""Writes the seed inputs of one fuzz target into a folder, from the workbooks of the given
folders (a build's fixtures, the shared corpus): the files themselves for the readers, with the
text target's leading choice byte, or the XML parts of each xlsx/xlsm, with the scanner
target's two leading bytes. Usage: seeds.py TARGET OUTPUT_FOLDER SOURCE_FOLDER...
"""
import os
import sys
import zipfile

# Each target: the file endings it is seeded with and the largest seed worth keeping (its
# -max_len; a larger file would only be cut).
TARGETS = {
    "xls_fuzz": ((".xls",), 400000),
    "xlsx_fuzz": ((".xlsx", ".xlsm"), 300000),
    "zip_archive_fuzz": ((".xlsx", ".xlsm", ".ods"), 100000),
    "ods_fuzz": ((".ods",), 400000),
    "text_fuzz": ((".csv", ".txt", ".tsv"), 4096),
    "sheet_scanner_fuzz": ((".xlsx", ".xlsm"), 4 << 20),
}


def files(sources, endings, limit):
    for source in sources:
        for folder, _, names in os.walk(source):
            for name in sorted(names):
                path = os.path.join(folder, name)
                if name.lower().endswith(endings) and os.path.getsize(path) <= limit:
                    yield path


def scanner_parts(path):
    """The worksheet, shared-strings and workbook parts of a zip, or none when it is no zip."""
    try:
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                name = info.filename
                if (name.startswith("xl/worksheets/") and name.endswith(".xml")) or name in (
                        "xl/sharedStrings.xml", "xl/workbook.xml"):
                    if info.file_size <= 70000 - 2:
                        yield name, archive.read(info)
    except (zipfile.BadZipFile, OSError, RuntimeError, NotImplementedError, EOFError):
        return


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in TARGETS:
        sys.exit("usage: seeds.py {%s} OUTPUT_FOLDER SOURCE_FOLDER..." % ",".join(TARGETS))
    target, out, sources = sys.argv[1], sys.argv[2], [s for s in sys.argv[3:] if os.path.isdir(s)]
    endings, limit = TARGETS[target]
    os.makedirs(out, exist_ok=True)
    count = 0
    for n, path in enumerate(files(sources, endings, limit)):
        with open(path, "rb") as f:
            data = f.read()
        if target == "text_fuzz":
            # Bit 0 of the first byte: tabs for .txt/.tsv, commas for .csv; the rest picks the cell.
            tabs = not path.lower().endswith(".csv")
            pieces = [bytes([(n % 6) << 1 | tabs]) + data]
        elif target == "sheet_scanner_fuzz":
            # First byte: the size of the pieces fed to the scanner; second: no early stop.
            pieces = [bytes([(n + i) % 97, 0]) + part for i, (_, part) in enumerate(scanner_parts(path))]
        else:
            pieces = [data]
        for i, piece in enumerate(pieces):
            with open(os.path.join(out, "%05d-%d-%s" % (n, i, os.path.basename(path))), "wb") as f:
                f.write(piece)
            count += 1
    print(count)


if __name__ == "__main__":
    main()
