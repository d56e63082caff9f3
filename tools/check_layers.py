#!/usr/bin/env python3
"""Holds the library to its layers (ARCHITECTURE.md).

  tools/check_layers.py                 checks the #include lines of the library's sources
  tools/check_layers.py --objects DIR   also checks the compiled objects below DIR (the library's
                                        CMakeFiles/zyn.dir): no object may name a function or
                                        data item that a file of a higher layer defines

The layers, their folders and their public headers come from the table in ARCHITECTURE.md, so the
two cannot drift. Exits 1 and lists every offence when a rule is broken.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY_DIRS = ("runtime", "storage", "include", "docpipe", "index", "query", "retrieval",
                "collection", "knowledge", "api")


def read_layers():
    """Rows of the layer table: (layer, package, [path prefixes])."""
    rows = []
    exceptions = set()
    section = None
    with open(os.path.join(ROOT, "ARCHITECTURE.md"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                section = line[3:].strip()
                continue
            if section == "Exceptions":
                m = re.match(r"- `([^`]+)` includes `([^`]+)`:", line)
                if m:
                    exceptions.add((m.group(1), m.group(2)))
                continue
            m = re.match(r"\|\s*(\d+)\s*\|\s*([a-z]+)\s*\|([^|]*)\|([^|]*)\|", line)
            if not m:
                continue
            layer, package = int(m.group(1)), m.group(2)
            prefixes = re.findall(r"`([^`]+)`", m.group(3))
            prefixes += ["include/zyn/" + h for h in re.findall(r"`([^`]+)`", m.group(4))]
            rows.append((layer, package, prefixes))
    if not rows:
        sys.exit("check_layers: no layer table found in ARCHITECTURE.md")
    return rows, exceptions


ROWS, EXCEPTIONS = read_layers()


def owner(path):
    """(layer, package) of a file of the library: the row with the longest matching prefix."""
    best = None
    for layer, package, prefixes in ROWS:
        for p in prefixes:
            if path == p or (p.endswith("/") and path.startswith(p)):
                if best is None or len(p) > best[0]:
                    best = (len(p), layer, package)
    return (best[1], best[2]) if best else None


def library_files():
    out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                         cwd=ROOT, capture_output=True, text=True, check=True).stdout.split()
    return sorted(set(f for f in out if f.startswith(tuple(d + "/" for d in LIBRARY_DIRS))
                      and f.endswith((".h", ".cc", ".c", ".def")) and os.path.exists(
                          os.path.join(ROOT, f))))


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def check_includes(errors):
    for path in library_files():
        me = owner(path)
        if me is None:
            errors.append(f"{path}: belongs to no layer of ARCHITECTURE.md")
            continue
        public = path.startswith("include/zyn/")
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                if kind == "<":
                    if not name.startswith("zyn/"):
                        continue  # the platform's and the standard library's headers
                    target = "include/" + name
                else:
                    target = name
                    if not os.path.exists(os.path.join(ROOT, target)):
                        errors.append(f"{path}:{number}: includes \"{name}\", which is not a path "
                                      "from the project root")
                        continue
                if public and not target.startswith("include/zyn/"):
                    errors.append(f"{path}:{number}: a public header includes {target}")
                    continue
                if public and kind == '"':
                    errors.append(f"{path}:{number}: a public header includes {name} as "
                                  "\"...\" (use <zyn/...>)")
                if target.endswith("_internal.h") and \
                        os.path.dirname(target) != os.path.dirname(path):
                    errors.append(f"{path}:{number}: includes {target}, another package's "
                                  "internal header")
                    continue
                other = owner(target)
                if other is None:
                    errors.append(f"{path}:{number}: {target} belongs to no layer")
                    continue
                if other[0] > me[0] and (path, target) not in EXCEPTIONS:
                    errors.append(f"{path}:{number}: {me[1]} (layer {me[0]}) includes {target} "
                                  f"of {other[1]} (layer {other[0]})")


def symbols(obj, undefined):
    args = ["nm", "-C", "-u" if undefined else "--defined-only", obj]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if undefined:
            if parts and parts[0] == "U":
                names.append(line.split("U", 1)[1].strip())
        elif len(parts) == 3 and parts[1] in "TDBR":  # strong definitions only
            names.append(parts[2])
    return names


def check_objects(directory, errors):
    objects = {}
    for base, _, files in os.walk(directory):
        for name in files:
            if name.endswith(".o"):
                full = os.path.join(base, name)
                source = os.path.relpath(full, directory)[:-2]
                # An object whose source has moved or gone is left over from an earlier build.
                if os.path.exists(os.path.join(ROOT, source)):
                    objects[source] = full
    if not objects:
        sys.exit(f"check_layers: no objects below {directory}")
    definer = {}
    for source, obj in objects.items():
        for name in symbols(obj, False):
            definer.setdefault(name, source)
    for source, obj in sorted(objects.items()):
        me = owner(source)
        if me is None:
            errors.append(f"{source}: belongs to no layer of ARCHITECTURE.md")
            continue
        upward = {}
        for name in symbols(obj, True):
            where = definer.get(name)
            if where is None:
                continue
            other = owner(where)
            if other is not None and other[0] > me[0]:
                upward.setdefault(where, []).append(name.split("(")[0])
        for where, names in sorted(upward.items()):
            errors.append(f"{source}: calls {', '.join(sorted(set(names)))} of {where} "
                          f"({owner(where)[1]}, layer {owner(where)[0]}) from layer {me[0]}")


def main():
    errors = []
    check_includes(errors)
    if len(sys.argv) == 3 and sys.argv[1] == "--objects":
        check_objects(sys.argv[2], errors)
    elif len(sys.argv) != 1:
        sys.exit(__doc__)
    for e in errors:
        print(e)
    if errors:
        print(f"check_layers: {len(errors)} offence(s) against ARCHITECTURE.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
