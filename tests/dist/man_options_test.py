#!/usr/bin/env python3
"""A program's --help and its man page name the same options.

Every option a --help lists (a line that starts with the option, as
"  --port N  ..." or "  -h, --help  ...") must have an entry in the OPTIONS
section of the man page (the tag line after each .TP), and every option
tagged there must be in the --help. Each page must also be read by groff
without a warning.

    man_options_test.py PROGRAM PAGE [PROGRAM PAGE ...]
"""
import os
import re
import subprocess
import sys

HELP_LINE = re.compile(r"\s+(-[-\w]+(?:, -[-\w]+)*)")
ROFF_OPTION = re.compile(r"(?:\\-){1,2}[A-Za-z][\w-]*")


def help_options(program):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    text = subprocess.run([program, "--help"], env=env, capture_output=True, text=True,
                          check=True).stdout
    options = set()
    for line in text.splitlines():
        match = HELP_LINE.match(line)
        if match:
            options.update(match.group(1).split(", "))
    return options


def page_options(page):
    options = set()
    in_options = after_tp = False
    with open(page, encoding="utf-8") as roff:
        for line in roff:
            if line.startswith(".SH"):
                in_options = line.split(None, 1)[1].strip().strip('"') == "OPTIONS"
            elif in_options and after_tp:
                options.update(o.replace("\\-", "-") for o in ROFF_OPTION.findall(line))
            after_tp = in_options and line.startswith(".TP")
    return options


def main(args):
    failed = False
    for program, page in zip(args[::2], args[1::2]):
        name = os.path.basename(program)
        in_help, in_page = help_options(program), page_options(page)
        if not in_help:
            print(f"{name} --help lists no options")
            failed = True
        for option in sorted(in_help - in_page):
            print(f"{name}: {option} is in --help but not in the man page's OPTIONS")
            failed = True
        for option in sorted(in_page - in_help):
            print(f"{name}: {option} is in the man page's OPTIONS but not in --help")
            failed = True
        groff = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", page],
                               capture_output=True, text=True)
        if groff.returncode != 0 or groff.stderr:
            print(f"groff on {os.path.basename(page)}:\n{groff.stderr}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
