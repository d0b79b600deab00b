#!/usr/bin/env python3
"""Writes src/probe/unicode_upper_table.inc: the full default upper-case mapping (one
character may become up to three), taken from Python's own Unicode data, whose str.upper()
applies UnicodeData.txt and the unconditional mappings of SpecialCasing.txt.
Run: python3 tools/unicode_tables/gen_upper_table.py > src/probe/unicode_upper_table.inc
"""
import sys

from case_tables import write_footer, write_header, write_multi, write_pairs


def main():
    simple, multi = [], []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        up = c.upper()
        if up == c:
            continue
        if len(up) == 1:
            simple.append((cp, ord(up)))
        else:
            multi.append((cp, [ord(x) for x in up]))
    w = sys.stdout.write
    write_header(w, "gen_upper_table.py")
    write_pairs(w, "UpperPair", "kSimpleUpper", simple)
    write_multi(w, "UpperMulti", "kMultiUpper", multi)
    write_footer(w)

if __name__ == "__main__":
    main()
