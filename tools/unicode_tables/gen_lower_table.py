#!/usr/bin/env python3
"""Writes src/commands/unicode_lower_table.inc: the full default lower-case mapping and the two
character classes that the final-sigma rule needs, taken from Python's own Unicode data.

The classes are read off str.lower() itself, so they are exactly the ones it applies:
a character either counts as cased for the rule, is skipped as case-ignorable, or is
neither (a cased character that is also case-ignorable behaves as case-ignorable).
Run: python3 tools/unicode_tables/gen_lower_table.py > src/commands/unicode_lower_table.inc
"""
import sys

from case_tables import write_footer, write_header, write_multi, write_pairs

SIGMA = "\u03a3"
FINAL = "\u03c2"


def is_scalar(cp):
    return not (0xD800 <= cp <= 0xDFFF)


def classify(c):
    cased_only = (c + SIGMA).lower().endswith(FINAL)
    if cased_only:
        return "cased"
    ignorable_or_cased = ("A" + c + SIGMA).lower().endswith(FINAL)
    if ignorable_or_cased:
        return "ignorable"
    return None


def ranges(cps):
    out = []
    for cp in cps:
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def main():
    simple, multi, cased, ignorable = [], [], [], []
    for cp in range(0x110000):
        if not is_scalar(cp):
            continue
        c = chr(cp)
        low = c.lower()
        if low != c:
            if len(low) == 1:
                simple.append((cp, ord(low)))
            else:
                multi.append((cp, [ord(x) for x in low]))
        kind = classify(c)
        if kind == "cased":
            cased.append(cp)
        elif kind == "ignorable":
            ignorable.append(cp)
    w = sys.stdout.write
    write_header(w, "gen_lower_table.py")
    write_pairs(w, "CodePointPair", "kSimpleLower", simple)
    write_multi(w, "MultiLower", "kMultiLower", multi)
    for name, cps in (("kCasedRanges", cased), ("kCaseIgnorableRanges", ignorable)):
        write_pairs(w, "CodePointRange", name, ranges(cps))
    write_footer(w)

if __name__ == "__main__":
    main()
