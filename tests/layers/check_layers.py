#!/usr/bin/env python3
"""Fails when a file of src/ includes a folder that src/layers.txt does not allow for it."""
import pathlib
import re
import sys

src = pathlib.Path(sys.argv[1]).resolve()
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_table():
    table = {}
    for number, line in enumerate((src / "layers.txt").read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        unit, sep, allowed = line.partition(":")
        if not sep:
            sys.exit(f"layers.txt:{number}: a line needs 'folder: folders'")
        table[unit.strip()] = set(allowed.split())
    return table


def unit_of(path, units):
    """The longest unit that is `path` or a folder above it."""
    best = None
    for unit in units:
        if path == unit or path.startswith(unit + "/"):
            if best is None or len(unit) > len(best):
                best = unit
    return best


def main():
    table = read_table()
    units = set(table)
    errors = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp", ".in") or not file.is_file():
            continue
        relative = file.relative_to(src).as_posix()
        owner = unit_of(relative, units)
        if owner is None:
            errors.append(f"src/{relative}: its folder is not in layers.txt")
            continue
        for included in INCLUDE.findall(file.read_text(errors="replace")):
            target = unit_of(included, units)
            if target is None:
                # A file of the same folder included by its bare name, or a generated header.
                if "/" not in included or (src / relative).parent.joinpath(included).exists():
                    continue
                errors.append(f"src/{relative}: includes \"{included}\", which is in no folder of layers.txt")
            elif target != owner and target not in table[owner]:
                errors.append(f"src/{relative}: {owner} may not include {target} (\"{included}\")")
    for error in errors:
        print(error)
    print(f"layers: {len(errors)} forbidden include(s)")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
