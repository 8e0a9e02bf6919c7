#!/usr/bin/env python3
"""Writes the grammar index the chat panel's code colouring reads: for every
grammar file of the unpacked grammar package, its name, scope name, file types
and the aliases the package's catalogue lists (none for injection grammars).

usage: textmate_index.py PACKAGE_DIR OUT_JSON

The catalogue (index.js) is read as text, never run."""
import json
import os
import re
import sys


def catalogue(index_js):
    """name -> (aliases, injection), from the generated catalogue's object
    literals. An injection grammar only adds to others and names no language
    of its own, so it gets no lookup tokens."""
    out = {}
    for entry in re.split(r"\n  \{\n", index_js)[1:]:
        name = re.search(r"\n    name: '([^']+)',", entry)
        if not name:
            continue
        aliases = re.search(r"(?:^|\n)    aliases: \[\n((?:      '[^']*',\n)*)    \],", entry)
        injection = re.search(r"\n    injectTo: \[", entry) is not None
        out[name.group(1)] = (re.findall(r"'([^']*)'", aliases.group(1)) if aliases else [], injection)
    return out


def main():
    pkg, out_path = sys.argv[1], sys.argv[2]
    with open(os.path.join(pkg, "index.js"), encoding="utf-8") as f:
        known = catalogue(f.read())
    grammars = []
    gdir = os.path.join(pkg, "grammars")
    for file in sorted(os.listdir(gdir)):
        if not file.endswith(".json"):
            continue
        with open(os.path.join(gdir, file), encoding="utf-8") as f:
            g = json.load(f)
        name = g.get("name") or file[:-5]
        aliases, injection = known.get(name, ([], False))
        grammars.append({
            "file": file,
            "name": name,
            "scope": g.get("scopeName", ""),
            "file_types": [] if injection else [t for t in g.get("fileTypes", []) if isinstance(t, str)],
            "aliases": [] if injection else aliases,
        })
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump({"grammars": grammars}, f, ensure_ascii=False, indent=0)
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
