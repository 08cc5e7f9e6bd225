#!/usr/bin/env python3
"""Checks that includes point down the stack.

Libraries are ranked (a library may include only libraries of a lower rank, or itself); inside each of app/'s five
layers, subject folders may include each other but never in a circle. Tests follow the layers too: a file in
tests/<layer>/ may include only its layer and below, and the fixtures of tests/support/<layer>/ of its layer or
below; the plain fixtures of tests/support/ include no layer at all. Exits 1 and names the offending include
when a rule is broken.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Include roots, lowest first. Each entry: (name, folder whose include root it is, rank).
LIBRARIES = [
    ('visa', 'platform/visa/include', 0),
    ('utils', 'platform/utils/include', 0),
    ('propertysystem', 'platform/propertysystem/include', 0),
    ('usb', 'platform/usb/include', 0),
    ('frameless', 'platform/frameless/include', 0),
    ('profile', 'platform/profile/include', 1),
    ('controls', 'platform/controls/include', 1),
    ('graph', 'platform/graph/include', 2),
    ('presentation', 'presentation/include', 3),
    ('propertybinding', 'platform/propertybinding/include', 4),
    ('core', 'app/core', 10),
    ('worker', 'app/worker', 11),
    ('services', 'app/services', 12),
    ('window', 'app/window', 13),
    ('program', 'app/program', 14),
]
# Where each library's own files live (its include root and its sources).
SOURCES = {
    'visa': 'platform/visa', 'utils': 'platform/utils', 'propertysystem': 'platform/propertysystem',
    'usb': 'platform/usb', 'frameless': 'platform/frameless', 'profile': 'platform/profile',
    'controls': 'platform/controls', 'graph': 'platform/graph', 'presentation': 'presentation',
    'propertybinding': 'platform/propertybinding', 'core': 'app/core', 'worker': 'app/worker',
    'services': 'app/services', 'window': 'app/window', 'program': 'app/program',
}
APP_LAYERS = ('core', 'worker', 'services', 'window', 'program')
# Test fixtures are include roots of their own: the plain ones below every layer, each layer's with its rank.
FIXTURES = [('tests/support', 'tests/support', 9)] + [
    (f'tests/support/{layer}', f'tests/support/{layer}', 10 + i) for i, layer in enumerate(APP_LAYERS[:-1])]
LIBRARIES += FIXTURES
for name, folder, _ in FIXTURES:
    SOURCES[name] = folder
# The tests of each layer rank as the layer they test.
TESTS = [(f'tests/{layer}', 10 + i) for i, layer in enumerate(APP_LAYERS)]
for name, _ in TESTS:
    SOURCES[name] = name
RANK = {name: rank for name, _, rank in LIBRARIES}
RANK.update(TESTS)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def library_of(path):
    """The library a file belongs to: the longest folder that holds it (tests/support/core within tests/support)."""
    found = None
    for name, folder in SOURCES.items():
        if path.startswith(folder + '/') and (found is None or len(folder) > len(SOURCES[found])):
            found = name
    return found


def resolve(include, source, own):
    """The library and repository path an include names, or (None, None) for outside headers."""
    here = os.path.normpath(os.path.join(os.path.dirname(source), include))
    if os.path.isfile(os.path.join(ROOT, here)):
        return library_of(here) or own, here
    for name, folder, _ in LIBRARIES:
        candidate = os.path.normpath(os.path.join(folder, include))
        if os.path.isfile(os.path.join(ROOT, candidate)):
            return name, candidate
    return None, None


def subject(path, library):
    """The subject folder of an app/ file: its folder below the layer's root ('' for the root itself)."""
    return os.path.dirname(os.path.relpath(path, SOURCES[library]))


def circles(edges):
    """Strongly connected groups of more than one folder (Tarjan)."""
    index, low, stack, on, out, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def main():
    problems = []
    folder_edges = {}   # (layer) -> {from: {to}}
    witness = {}        # (layer, from, to) -> 'file includes "x"'
    seen = set()
    for top in sorted(set(SOURCES.values())):
        for dirpath, _, names in os.walk(os.path.join(ROOT, top)):
            for n in sorted(names):
                if not n.endswith(('.h', '.cpp')):
                    continue
                path = os.path.relpath(os.path.join(dirpath, n), ROOT)
                if path in seen:
                    continue
                seen.add(path)
                own = library_of(path)
                text = open(os.path.join(ROOT, path), encoding='utf-8', errors='replace').read()
                for inc in INCLUDE.findall(text):
                    lib, target = resolve(inc, path, own)
                    if lib is None:
                        continue
                    if RANK[lib] > RANK[own]:
                        problems.append(f'{path} includes "{inc}": {lib} sits above {own}')
                    elif lib == own and own in APP_LAYERS:
                        a, b = subject(path, own), subject(target, own)
                        if a != b:
                            folder_edges.setdefault(own, {}).setdefault(a, set()).add(b)
                            witness.setdefault((own, a, b), f'{path} includes "{inc}"')
    for layer, edges in sorted(folder_edges.items()):
        for group in circles(edges):
            members = set(group)
            shown = [witness[(layer, a, b)] for a in group for b in sorted(edges.get(a, ())) if b in members]
            problems.append(f'app/{layer}: folders {", ".join(group)} include each other in a circle:\n    '
                            + '\n    '.join(shown))
    if problems:
        print('check-layers: includes that point the wrong way:\n  ' + '\n  '.join(problems))
        return 1
    print('check-layers: every include points down; no circle inside a layer')
    return 0


if __name__ == '__main__':
    sys.exit(main())
