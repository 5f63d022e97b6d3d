#!/usr/bin/env python3
"""Doxygen's input filter for the public headers: they are commented in
plain // comments, which Doxygen skips. This turns them into its own forms
as it reads each header, leaving the files as they are:
  - the comment block that opens the file describes the file (@file);
  - a comment line before a declaration documents it (///);
  - a comment after a declaration on its line, and comment lines that go
    on under it, document that declaration (///<, joined into one);
  - < > & and \\ in comment text are taken literally."""
import re
import sys

COMMENT = re.compile(r"^(\s*)// ?(.*)$")
TRAILING = re.compile(r"^(.*?\S)\s+// ?(.*)$")


def literal(text):
    return re.sub(r"([<>&\\@#%$])", r"\\\1", text)


def convert(lines):
    out = []
    i = 0
    # The opening block: the file's description.
    head = []
    while i < len(lines) and COMMENT.match(lines[i]):
        head.append(literal(COMMENT.match(lines[i]).group(2)))
        i += 1
    if head:
        out.append("/** @file")
        out.extend(" * " + h for h in head)
        out.append(" */")
    trailing_open = None  # indentation of a trailing comment that may go on
    for line in lines[i:]:
        m = COMMENT.match(line)
        if m:
            indent, text = m.groups()
            if trailing_open is not None and len(indent) > trailing_open:
                # One description: joined to the line above, the line kept empty.
                out[-1] += " " + literal(text)
                out.append("")
                continue
            trailing_open = None
            out.append(indent + "/// " + literal(text))
            continue
        t = TRAILING.match(line)
        if t:
            code, text = t.groups()
            trailing_open = len(code) - len(code.lstrip()) + 1
            out.append(code + "  ///< " + literal(text))
            continue
        trailing_open = None
        out.append(line)
    return out


with open(sys.argv[1], encoding="utf-8") as f:
    lines = f.read().split("\n")
sys.stdout.write("\n".join(convert(lines)))
