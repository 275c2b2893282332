#!/usr/bin/env python3
"""Checks every #include "..." line under src/ against the table "Who may include whom" in
docs/ARCHITECTURE.md. Prints file:line and the broken arrow for each include the table does not
allow, and exits with 1 when there is one.

    check_layering.py SRC_DIR ARCHITECTURE_MD

An include is found the way the compiler finds it: beside the including file, then from src/,
then from the engine's root (src/report/engine). Includes that name no file of ours (Qt, the
system) are free. A file belongs to the longest folder of the table that holds it; a folder may
always include itself.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ENGINE_ROOT = 'report/engine'
SECTION = 'who may include whom'


def read_rules(markdown_path):
    """The table under the heading "Who may include whom": {folder: set of folders}."""
    rules = {}
    in_section = False
    with open(markdown_path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('#'):
                in_section = line.lstrip('#').strip().lower() == SECTION
                continue
            if not in_section or not line.startswith('|'):
                continue
            cells = [c.strip().strip('`') for c in line.strip().strip('|').split('|')]
            if len(cells) < 2 or cells[0].lower() == 'from' or set(cells[0]) <= set('-: '):
                continue
            allowed = {a.strip().strip('`') for a in cells[1].split(',')}
            rules[cells[0]] = {a for a in allowed if a and a != '—' and a != 'nothing'}
    return rules


def folder_of(relative_path, rules):
    """The longest folder of the table holding a path relative to src/, or None."""
    best = None
    for folder in rules:
        if relative_path.startswith(folder + '/') and (best is None or len(folder) > len(best)):
            best = folder
    return best


def resolve(src_dir, including_dir, name):
    """The included file as a path relative to src/, or None when it is not one of ours."""
    for base in (including_dir, src_dir, os.path.join(src_dir, ENGINE_ROOT)):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, src_dir).replace(os.sep, '/')
    return None


def check(src_dir, rules):
    broken = []
    for dirpath, _, filenames in os.walk(src_dir):
        for filename in sorted(filenames):
            if not filename.endswith(('.h', '.cpp', '.hpp', '.cc')):
                continue
            path = os.path.join(dirpath, filename)
            relative = os.path.relpath(path, src_dir).replace(os.sep, '/')
            source = folder_of(relative, rules)
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(src_dir, dirpath, m.group(1))
                    if target is None:
                        continue
                    destination = folder_of(target, rules)
                    if destination is None or destination == source:
                        continue
                    if source is None:
                        broken.append(f'src/{relative}:{number}: src/{relative} is in no folder '
                                      f'of the table, includes {destination}')
                    elif destination not in rules[source]:
                        broken.append(f'src/{relative}:{number}: {source} -> {destination} '
                                      f'(#include "{m.group(1)}")')
    return broken


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    src_dir, markdown_path = os.path.abspath(argv[1]), argv[2]
    rules = read_rules(markdown_path)
    if not rules:
        print(f'{markdown_path}: no table under "Who may include whom"', file=sys.stderr)
        return 2
    unknown = {a for allowed in rules.values() for a in allowed} - rules.keys()
    if unknown:
        print(f'{markdown_path}: folders named but not listed as "from": '
              + ', '.join(sorted(unknown)), file=sys.stderr)
        return 2
    broken = check(src_dir, rules)
    for b in broken:
        print(b)
    print(f'{len(broken)} include(s) against the layering' if broken else 'layering kept')
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
