#!/usr/bin/env python3
"""Reads the includes of the media core (core/) and the imports of the player
script (web/src/) and checks their shape:
- each folder uses only its own files and those of the layers it is allowed
  to see (for the core, the same rule the build's per-folder libraries keep);
- no include circle between units (a unit is a .h with its .cpp, or a module).
Prints the layers, what each uses, and every fault; exits 1 on a fault.
Usage: scripts/check-layers.py [repository folder]"""
import re
import sys
from pathlib import Path

# Each folder and the folders it may use (lower layers only).
CORE_LAYERS = {
    'format': [],
    'base': ['format'],
    'audio': [],
    'video': ['base', 'format'],
    'video/out': ['video', 'base', 'format'],
    'video/worker': ['video', 'base', 'format'],
    'player': ['video/out', 'video/worker', 'video', 'audio', 'base', 'format'],
    'wasm': ['base', 'format'],  # the WebAssembly build's host for the toolchain's HTML5 and GL layer
    '.': ['format'],  # nothing belongs at the top any more (an older, flat core put everything here)
}
WEB_LAYERS = {
    'base': [],                                        # the events and typed errors every module speaks
    'io': ['base'],                                    # the connection, the stream's metadata, saving files
    'output': ['base'],                                # the view slot, the audio engines, the picture path
    'feeds': ['base'],                                 # the web view's own decoders
    'core': ['feeds', 'output', 'io', 'base'],         # the media core's host and its video workers
    'api': ['core', 'feeds', 'output', 'io', 'base'],  # the player object, the element, its rules
    '.': [],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
IMPORT = re.compile(r"""^\s*(?:import|export)\b[^'"]*?['"](\.{1,2}/[^'"]+)['"]""", re.M)


def core_uses(root):
    """(folder, file, (used folder, used unit) or None) for the core's own headers."""
    files = {folder: sorted(p for p in (root / folder).glob('*') if p.suffix in ('.h', '.cpp'))
             for folder in CORE_LAYERS}
    home = {}  # header name -> folder
    for folder, paths in files.items():
        for path in paths:
            if path.suffix == '.h':
                home.setdefault(path.name, folder)
    for folder, paths in files.items():
        for path in paths:
            yield folder, path, None
            for name in INCLUDE.findall(path.read_text()):
                header = name.split('/')[-1]
                if header in home:  # else FFmpeg's, the toolchain's or the system's
                    yield folder, path, (home[header], Path(header).stem)


def web_uses(root):
    """(folder, file, (used folder, used module) or None) for the player script's relative imports."""
    base = root.resolve()
    for folder in WEB_LAYERS:
        for path in sorted((root / folder).glob('*.js')):
            yield folder, path, None
            for name in IMPORT.findall(path.read_text()):
                target = (path.parent / name).resolve()
                if base not in target.parents:
                    continue  # outside the player script (the core's loader glue)
                yield folder, path, (str(target.parent.relative_to(base)), target.stem)


def check(label, root, layers, uses):
    faults = []
    counts = {folder: 0 for folder in layers}
    used = {folder: set() for folder in layers}
    edges = {}
    for folder, path, target in uses(root):
        unit = f'{folder}/{path.stem}'
        edges.setdefault(unit, set())
        if target is None:
            counts[folder] += 1
            continue
        other_folder, stem = target
        if other_folder not in layers:
            faults.append(f'{label}/{folder}/{path.name} uses {label}/{other_folder}, which is no layer')
            continue
        if other_folder != folder:
            used[folder].add(other_folder)
            if other_folder not in layers[folder]:
                faults.append(f'{label}/{folder}/{path.name} uses {stem} of {label}/{other_folder}, '
                              f'a folder {folder} may not see')
        other = f'{other_folder}/{stem}'
        if other != unit:
            edges[unit].add(other)

    # Circles: a depth-first walk that meets a unit still on its path.
    state, path_now, circles = {}, [], []

    def visit(unit):
        state[unit] = 1
        path_now.append(unit)
        for other in sorted(edges.get(unit, ())):
            if state.get(other) == 1:
                circles.append(path_now[path_now.index(other):] + [other])
            elif other not in state:
                visit(other)
        path_now.pop()
        state[unit] = 2

    for unit in sorted(edges):
        if unit not in state:
            visit(unit)
    faults += ['include circle: ' + ' -> '.join(circle) for circle in circles]

    for folder in layers:
        if folder == '.' and not counts[folder]:
            continue
        print(f'{label + "/" + folder:<20} {counts[folder]:>2} files, uses: {", ".join(sorted(used[folder])) or "-"}')
    for fault in faults:
        print('FAULT:', fault)
    if not faults:
        print(f'{label}: {len(edges)} units; each uses only lower layers; no include circle')
    return not faults


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    core_ok = check('core', root / 'core', CORE_LAYERS, core_uses)
    web_ok = check('web/src', root / 'web' / 'src', WEB_LAYERS, web_uses)
    return 0 if core_ok and web_ok else 1


if __name__ == '__main__':
    sys.exit(main())
