#!/usr/bin/env python3
"""Checks every #include "..." line under src/ against the table "Who may include whom" in
docs/ARCHITECTURE.md. Prints file:line and the broken arrow for each include the table does not
allow, and exits with 1 when there is one.

    check_layering.py SRC_DIR ARCHITECTURE_MD
    check_layering.py --self-test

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


def self_test():
    """The checker on a small tree: the arrows it must name and those it must let pass."""
    import tempfile
    table = ('# Who may include whom\n\n| from | may include |\n|---|---|\n| `util` | nothing |\n'
             '| `report/engine/model` | `util` |\n| `report/engine/layout` | `report/engine/model` |\n')
    files = {
        'util/A.h': '#include <QString>\n',
        'report/engine/model/M.h': '#include "util/A.h"\n#include "layout/L.h"\n',
        'report/engine/layout/L.h': '#include "model/M.h"\n#include "L2.h"\n',
        'report/engine/layout/L2.h': '// nothing\n',
        'report/engine/layout/L.cpp': '#include "layout/L.h"\n\n#include "util/A.h"\n',
    }
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, 'src')
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), 'w', encoding='utf-8') as f:
                f.write(text)
        markdown = os.path.join(root, 'ARCHITECTURE.md')
        with open(markdown, 'w', encoding='utf-8') as f:
            f.write(table)
        broken = check(src, read_rules(markdown))
    expected = ['src/report/engine/layout/L.cpp:3: report/engine/layout -> util (#include "util/A.h")',
                'src/report/engine/model/M.h:2: report/engine/model -> report/engine/layout '
                '(#include "layout/L.h")']
    if sorted(broken) != expected:
        print('self test: expected', expected, 'got', sorted(broken), file=sys.stderr)
        return 1
    return 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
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
