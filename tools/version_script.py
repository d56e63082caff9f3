#!/usr/bin/env python3
"""The library's version script, made from the ZYN_API declarations of the public headers.

  tools/version_script.py OUT          writes the version script: every name the public headers
                                       declare ZYN_API global, every other name local, in one
                                       anonymous version node
  tools/version_script.py --check DIR  fails when the compiled objects below DIR (the library's
                                       CMakeFiles/zyn.dir) define a C name of default visibility
                                       (a ZYN_API definition) that no public header declares (the
                                       version script would hide it), or a header declares one that
                                       no object defines
  tools/version_script.py --check-library LIB
                                       fails when the dynamic symbols LIB defines (nm -D) are not
                                       exactly the names the public headers declare, or when one
                                       of them carries a symbol version

So the exported names are exactly the declared ones, and the two cannot drift.

The node is anonymous: the library's shared-object name (libzyn.so.<major>) carries its
version, and the dynamic symbols stay plain names ("KCT_open", not "KCT_open@@..."), which is
what tools reading `nm -D` expect.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# ZYN_API, then the type, then the name: the word before "(" or "[", or before the ";" of data.
DECLARED = re.compile(r"\bZYN_API\b([^;{(]*?)\b([A-Za-z_][A-Za-z0-9_]*)\s*(?:\(|\[|;|=)", re.S)


def strip(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"^\s*#\s*define[^\n]*(?:\\\n[^\n]*)*", " ", text, flags=re.M)
    return re.sub(r'"(?:\\.|[^"\\])*"', '""', text)


def names_in(paths):
    names = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = strip(f.read())
        for m in DECLARED.finditer(text):
            if not m.group(1).lstrip().startswith("#"):
                names.add(m.group(2))
    names.discard("ZYN_API")
    return names


def public_headers():
    folder = os.path.join(ROOT, "include", "zyn")
    return [os.path.join(folder, f) for f in sorted(os.listdir(folder)) if f.endswith(".h")]


def exported_definitions(directory):
    """C names of default visibility that the objects below directory define."""
    names = set()
    for base, _, files in os.walk(directory):
        for name in files:
            if not name.endswith(".o"):
                continue
            source = os.path.relpath(os.path.join(base, name), directory)[:-2]
            if not os.path.exists(os.path.join(ROOT, source)):
                continue  # left over from an earlier build
            out = subprocess.run(["readelf", "-sW", os.path.join(base, name)],
                                 capture_output=True, text=True, check=True).stdout
            for line in out.splitlines():
                f = line.split()
                if len(f) == 8 and f[4] in ("GLOBAL", "WEAK") and f[5] == "DEFAULT" and \
                        f[6] != "UND" and f[3] in ("FUNC", "OBJECT") and \
                        not f[7].startswith(("_Z", "__")):
                    names.add(f[7])
    return names


def library_names(library):
    """(name, version) of each dynamic symbol the library defines, as nm -D prints them."""
    out = subprocess.run(["nm", "-D", "--defined-only", library],
                         capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in out.splitlines():
        f = line.split()
        if len(f) < 3:
            continue
        name, _, version = f[2].partition("@")
        symbols.append((name, version.lstrip("@")))
    return symbols


# Dynamic symbols a build adds beside the declared names: AddressSanitizer's indicators of
# global data.
EXTRA_SYMBOL = re.compile(r"^__odr_asan")


def differences(declared, found, where):
    """The names declared but not found and found but not declared, one message each."""
    errors = [f"{n}: {where} but declared ZYN_API in no public header"
              for n in sorted(found - declared)]
    errors += [f"{n}: declared ZYN_API in include/zyn/ but not {where}"
               for n in sorted(declared - found)]
    return errors


def report(errors):
    for e in errors:
        print(e)
    return 1 if errors else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check-library":
        symbols = [(n, v) for n, v in library_names(sys.argv[2]) if not EXTRA_SYMBOL.match(n)]
        errors = [f"{n}@{v}: a versioned symbol (the version node must be anonymous)"
                  for n, v in symbols if v]
        errors += differences(names_in(public_headers()), {n for n, _ in symbols},
                              f"exported by {sys.argv[2]}")
        return report(errors)
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        return report(differences(names_in(public_headers()),
                                  exported_definitions(sys.argv[2]),
                                  "defined by the objects with default visibility"))
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    names = sorted(names_in(public_headers()))
    text = "/* Made by tools/version_script.py from the ZYN_API declarations of include/zyn. */\n"
    text += "{\n  global:\n"
    text += "".join(f"    {n};\n" for n in names)
    # AddressSanitizer's indicators of global data must stay visible in its builds.
    text += "    __odr_asan*;\n"
    text += "  local:\n    *;\n};\n"
    # Written only when it changes, so the library is linked again only then.
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
