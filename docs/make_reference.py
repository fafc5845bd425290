#!/usr/bin/env python3
"""Writes docs/reference.md from the comments in the library sources: the
built-in functions (docs/builtins.txt), prelude.mvo and pustaka.mvo, and
every lib/mvo_*.mvo library (a _linux.mvo variant joins its library).

A function's documentation is the block of comment lines right above its
`func` line; overloads (name__type) and shorter forms (name_aN) are listed
under one name, documented by any of their comments. Names with a leading
underscore are private and left out; other names without any comment are
listed as the library's internal functions.

    python3 docs/make_reference.py           rewrite docs/reference.md
    python3 docs/make_reference.py --check   fail when it is out of date
"""
import argparse
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "docs", "reference.md")
SECTION = re.compile(r"^# -{8,}\s*(.*)$")
FUNC = re.compile(r"^func\s+([A-Za-z_$][\w$#]*)\s*\((.*)\)\s*(.*)$")
TYPE = re.compile(r"^type\s+(\w+)")


def shown_name(name, types):
    """The name a program writes: overloads and shorter forms folded, a
    method as Type.method."""
    base = name.split("#")[0]
    head, sep, tail = base.partition("__")
    if sep and head in types:
        return head + "." + re.sub(r"_a\d+$", "", tail)
    return re.sub(r"_a\d+$", "", head)


class Entry:
    def __init__(self, name):
        self.name = name
        self.names = [name]
        self.signatures = []
        self.doc = []
        self.section = ""


def parse(path):
    """The file's opening comment and its entries in order."""
    lines = open(path, encoding="utf-8").read().split("\n")
    types = {m.group(1) for m in (TYPE.match(l) for l in lines) if m}
    opening = []
    for line in lines:
        if not line.startswith("#") or SECTION.match(line):
            break
        opening.append(line[1:].strip() if line.strip() != "#" else "")
    entries = {}
    order = []
    section = ""
    comment = []
    last_documented = None
    for line in lines:
        m = SECTION.match(line)
        if m:
            section = m.group(1).strip()
            comment = []
            continue
        if line.startswith("#"):
            comment.append(line[1:])
            continue
        f = FUNC.match(line)
        if f and not f.group(1).startswith("_"):
            name = shown_name(f.group(1), types)
            entry = entries.get(name)
            # "imageWidth(image), imageHeight(image): ..." documents both.
            if (entry is None and not comment and last_documented is not None and
                    last_documented.section == section and
                    re.search(r"\b%s\b" % re.escape(name), " ".join(last_documented.doc))):
                entry = entries[name] = last_documented
                entry.names.append(name)
            if entry is None:
                entry = entries[name] = Entry(name)
                entry.section = section
                order.append(entry)
            signature = "%s(%s)%s" % (name, f.group(2).strip(), (" " + f.group(3).strip()) if f.group(3).strip() else "")
            if signature not in entry.signatures:
                entry.signatures.append(signature)
            if comment and not entry.doc:
                entry.doc = comment
            if entry.doc:
                last_documented = entry
        if line.strip() == "" or not line.startswith("#"):
            comment = []
    return opening, order


def render_doc(doc):
    """Comment lines as text; lines indented further are shown as code."""
    out = []
    code = False
    for raw in doc:
        is_code = raw.startswith("   ")
        if is_code != code:
            out.append("```" if code else "\n```")
            code = is_code
        out.append(raw[3:] if is_code else raw.strip())
    if code:
        out.append("```")
    return "\n".join(out).strip()


def render_library(title, opening, entries):
    out = ["## " + title, ""]
    if opening:
        out += [render_doc([" " + l for l in opening]), ""]
    internal = []
    section = None
    for e in entries:
        if not e.doc:
            internal.append(e.name)
            continue
        if e.section and e.section != section:
            section = e.section
            out += ["### " + section[0].upper() + section[1:], ""]
        out += ["#### " + ", ".join("`%s`" % n for n in e.names), ""]
        out += ["    " + s for s in e.signatures]
        out += ["", render_doc(e.doc), ""]
    if internal:
        out += ["### Internal functions", "",
                "Called by compiled code or by the library itself, not meant for programs: " +
                ", ".join("`%s`" % n for n in internal) + ".", ""]
    return out


def merged(base, variant):
    """A library's entries with those only its Linux variant has, and the
    variant's comments where the base has none."""
    opening, entries = base
    known = {e.name: e for e in entries}
    for e in variant[1]:
        if e.name not in known:
            entries.append(e)
        elif not known[e.name].doc:
            known[e.name].doc = e.doc
    return opening, entries


def library_title(path):
    name = os.path.basename(path)[:-4]
    return name if name in ("prelude", "pustaka") else "lib " + name


def reference():
    lib = os.path.join(ROOT, "lib")
    out = ["# Reference", "",
           "Every function a Mivo program can call, library by library. This file is",
           "generated from the comments in `lib/` and `docs/builtins.txt` by",
           "`python3 docs/make_reference.py`; edit those comments, not this file.",
           "`prelude` and `pustaka` are part of every program; a library needs its",
           "`lib` line (`lib mvo_json`).", ""]
    out += render_library("Built-in functions", *parse(os.path.join(ROOT, "docs", "builtins.txt")))
    for name in ("pustaka", "prelude"):
        out += render_library(name, *parse(os.path.join(lib, name + ".mvo")))
    for path in sorted(glob.glob(os.path.join(lib, "mvo_*.mvo"))):
        if path.endswith("_linux.mvo"):
            continue
        parsed = parse(path)
        variant = path[:-4] + "_linux.mvo"
        if os.path.exists(variant):
            parsed = merged(parsed, parse(variant))
        out += render_library(library_title(path), *parsed)
    # A library that exists for Linux only.
    for path in sorted(glob.glob(os.path.join(lib, "mvo_*_linux.mvo"))):
        if not os.path.exists(path[:-len("_linux.mvo")] + ".mvo"):
            out += render_library("lib " + os.path.basename(path)[:-len("_linux.mvo")], *parse(path))
    return "\n".join(out).rstrip() + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args()
    text = reference()
    if a.check:
        current = open(OUTPUT, encoding="utf-8").read() if os.path.exists(OUTPUT) else ""
        if current != text:
            print("docs/reference.md is out of date: run python3 docs/make_reference.py")
            return 1
        print("docs/reference.md is up to date")
        return 0
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
