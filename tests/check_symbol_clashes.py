#!/usr/bin/env python3
"""Fails when two of the application library, the program and the reference server define one
fully qualified name of ours for different things, read from their symbol tables.

- Type information and vtables: the program and the library must not both define the same class's,
  except as weak copies of one size (a class whose virtual functions are all inline, included by
  both from one header).
- Functions and other code of ours (`velmora::…`): at most one of the three files defines a name,
  except for inline functions and template instances, which every user carries a copy of.

    check_symbol_clashes.py <library> <program> <server>
"""
import subprocess
import sys

CLASS_DATA = ("_ZTV", "_ZTI", "_ZTS")  # vtable, type information, type name


def defined_symbols(path):
    """{mangled name: (nm type letter, size)} of everything the file defines, local symbols too."""
    out = subprocess.run(["nm", "--defined-only", "-S", path], check=True, capture_output=True,
                         text=True).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4:
            _, size, kind, name = fields
        elif len(fields) == 3:
            _, kind, name = fields
            size = "0"
        else:
            continue
        symbols[name] = (kind, int(size, 16))
    return symbols


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out))


def weak(kind):
    return kind in "VvWwu"


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    files = {"library": sys.argv[1], "program": sys.argv[2], "server": sys.argv[3]}
    tables = {role: defined_symbols(path) for role, path in files.items()}
    clashes = []

    library, program = tables["library"], tables["program"]
    shared_class_data = [n for n in program if n.startswith(CLASS_DATA) and n in library]
    for name in shared_class_data:
        (lib_kind, lib_size), (prog_kind, prog_size) = library[name], program[name]
        # A class with an out-of-line virtual function has its vtable defined once, where that
        # function is: a strong definition on either side means the other side's is another
        # class's. The library's own (hidden) symbols are local after linking, so a lower-case
        # letter there may stand for either kind: then only the size can tell.
        strong_in_library = lib_kind in "DRB"
        strong_in_program = not weak(prog_kind)
        if not strong_in_library and not strong_in_program and lib_size == prog_size:
            continue
        clashes.append((name, "library and program",
                        f"{lib_kind} {lib_size} bytes / {prog_kind} {prog_size} bytes"))

    code = {}
    for role, table in tables.items():
        for name, (kind, _) in table.items():
            if kind in "Tt" and name.startswith("_ZN7velmora"):
                code.setdefault(name, []).append(role)
    for name, roles in code.items():
        if len(roles) > 1:
            clashes.append((name, " and ".join(roles), "code"))

    names = demangle([name for name, _, _ in clashes])
    # Functions in an anonymous namespace are each file's own.
    clashes = [c for c in clashes if "(anonymous namespace)" not in names[c[0]]]
    for name, where, what in sorted(clashes, key=lambda c: names[c[0]]):
        print(f"CLASH: {names[name]} ({name}) is defined in the {where}: {what}")
    checked = len(shared_class_data) + len(code)
    if clashes:
        print(f"{len(clashes)} names defined twice")
        return 1
    print(f"no clash among {checked} names of ours")
    return 0


if __name__ == "__main__":
    sys.exit(main())
