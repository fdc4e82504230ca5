#!/usr/bin/env python3
"""Fails when a library's own code includes a header of a layer above it.

Layers, lowest first; a folder may include its own layer and those below. Tests are left
out: they may reach up for their support. Run from anywhere; DOVEL_SOURCE_DIR or the first
argument names the source tree.
"""
import os
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
    "DOVEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))

PLATFORM = sorted(p.name for p in (ROOT / "platform").iterdir() if p.is_dir())

# (source folders, the include prefixes they own)
LAYERS = [
    ([f"platform/{name}" for name in PLATFORM], PLATFORM),
    (["Vessa", "Parallel", "KelNet"], ["Vessa", "Parallel", "KelNet"]),
    (["KelSOAP"], ["KelSOAP"]),
    (["KelSOAP_Server"], ["KelSOAP_Server"]),
    (["VessaSOAPServer"], ["VessaSOAPServer"]),
    (["server"], ["dbfilter", "core", "tickets", "database", "app"]),
]
# Beside the server's layers: the simulated installation builds on the platform and shares
# only the server's query filters.
SIDE = {"wfsim": (0, {"dbfilter"})}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z_][A-Za-z0-9_]*)/', re.MULTILINE)


def owned_above(level):
    above = set()
    for _, prefixes in LAYERS[level + 1:]:
        above.update(prefixes)
    return above


def sources(folder):
    base = ROOT / folder
    if not base.is_dir():
        return
    for path in base.rglob("*"):
        if path.suffix not in (".h", ".hpp", ".cpp", ".cc"):
            continue
        if "tests" in path.relative_to(base).parts:
            continue
        yield path


def main():
    checks = []
    for level, (folders, _) in enumerate(LAYERS):
        checks += [(folder, owned_above(level)) for folder in folders]
    checks += [(folder, owned_above(level) - shared) for folder, (level, shared) in SIDE.items()]
    faults = []
    for folder, above in checks:
        for path in sources(folder):
            text = path.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                if match.group(1) in above:
                    line = text.count("\n", 0, match.start()) + 1
                    faults.append(f"{path.relative_to(ROOT)}:{line}: includes "
                                  f"{match.group(1)}/, a layer above {folder}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"include layers: {len(checks)} folders, no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main())
