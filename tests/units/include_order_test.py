#!/usr/bin/env python3
"""Fails when a unit of app/ includes a unit at its own level or above it.

The units stack bottom-up; each may include its own headers and those of lower levels only,
so no two units ever depend on each other."""
import pathlib
import re
import sys

LEVELS = [
    {"common"},
    {"files"},
    {"archive"},
    {"keepsake"},
    {"import"},
    {"local_reader_server", "reader_bookmarks"},
    {"widgets", "components"},
    {"reader_terms", "reader_help", "library"},
    {"main"},
]
LEVEL = {unit: rank for rank, units in enumerate(LEVELS) for unit in units}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)


def faults(app: pathlib.Path):
    for source in sorted(app.rglob("*")):
        if source.suffix not in {".h", ".cpp"}:
            continue
        unit = source.relative_to(app).parts[0]
        if unit not in LEVEL:
            yield f"{source.relative_to(app)}: the unit {unit} has no level"
            continue
        for included in INCLUDE.findall(source.read_text()):
            if included == unit:
                continue
            if included not in LEVEL or LEVEL[included] >= LEVEL[unit]:
                yield f"{source.relative_to(app)}: {unit} includes {included}"


def main():
    app = pathlib.Path(sys.argv[1])
    found = list(faults(app))
    for fault in found:
        print(fault)
    checked = sum(1 for source in app.rglob("*") if source.suffix in {".h", ".cpp"})
    if checked == 0:
        print(f"no sources under {app}")
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
