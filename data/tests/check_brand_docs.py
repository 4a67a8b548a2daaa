#!/usr/bin/env python3
"""Ties the texts that cannot be generated to the brand table: the README's Printers table must hold exactly the rows
of data/brands.tsv, and debian/control's description must name every make.

Usage: check_brand_docs.py SOURCE_DIR
"""
import re
import sys


def brands(path):
    """The rows of the brand table, each a list of its six fields."""
    rows = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line and not line.startswith("#"):
            rows.append(line.split("\t"))
    return rows


def printers_table(readme):
    """The body rows of the first table under '## Printers', backticks removed."""
    section = readme.split("\n## Printers\n", 1)[1].split("\n## ", 1)[0]
    lines = [line for line in section.splitlines() if line.startswith("|")]
    return [[cell.strip().strip("`") for cell in line.strip("|").split("|")] for line in lines[2:]]


def description(control):
    """The binary package's Description, its first line and continuation lines joined."""
    text = control.split("\nDescription:", 1)[1]
    kept = [text.split("\n", 1)[0]]
    for line in text.split("\n")[1:]:
        if not line.startswith(" "):
            break
        kept.append(line)
    return " ".join(kept)


def main():
    source = sys.argv[1]
    faults = []
    table = brands(f"{source}/data/brands.tsv")
    # README columns: Manufacturer, Model, PPD, keyword prefix, print-settings prefix.
    expected = [[make, model, ppd + ".ppd", prefix, pde] for make, prefix, pde, model, ppd, _ in table]
    documented = printers_table(open(f"{source}/README.md", encoding="utf-8").read())
    for row in expected:
        if row not in documented:
            faults.append(f"README.md: the Printers table has no row {' | '.join(row)}")
    for row in documented:
        if row not in expected:
            faults.append(f"README.md: the Printers table row {' | '.join(row)} is not in data/brands.tsv")
    text = description(open(f"{source}/debian/control", encoding="utf-8").read())
    for make in dict.fromkeys(row[0] for row in table):
        if not re.search(rf"\b{re.escape(make)}\b", text):
            faults.append(f"debian/control: the description does not name the make {make}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
