#!/usr/bin/env python3
"""Checks every project #include against the floors each folder links.

The link check of each library sees only calls that reach the linker; a
header-only part (a template, an inline function, a struct) included from a
floor above slips past it. This scan reads the floors CMake wrote (one line
per folder: the folder, then every folder it may reach, transitively) and
refuses:
  - an include of a folder that is neither the file's own nor one below it;
  - an include of another folder's internal header (a path with an
    `internal/` part or a name ending in `_internal.h`).

  include_scan.py --root SRC --floors FLOORS   scan the tree
  include_scan.py --self-test                  show that plants are caught
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.cc')


def read_floors(path):
    floors = {}
    with open(path, encoding='utf-8') as lines:
        for line in lines:
            parts = line.split()
            if parts:
                floors[parts[0]] = set(parts[1:])
    return floors


def folder_of(path, folders):
    """The longest declared folder that holds `path`, or None."""
    best = None
    for folder in folders:
        if path.startswith(folder + '/') and (best is None or len(folder) > len(best)):
            best = folder
    return best


def is_internal(path):
    return '/internal/' in path or path.endswith('_internal.h')


def problems_in(root, floors):
    found = []
    for folder in sorted(floors):
        base = os.path.join(root, folder)
        for name in sorted(os.listdir(base)):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            found += problems_in_file(root, folder, os.path.join(folder, name), floors)
        internal = os.path.join(base, 'internal')
        if os.path.isdir(internal):
            for name in sorted(os.listdir(internal)):
                if name.endswith(SOURCE_SUFFIXES):
                    found += problems_in_file(root, folder, os.path.join(folder, 'internal', name),
                                              floors)
    return found


def problems_in_file(root, folder, relative, floors):
    found = []
    with open(os.path.join(root, relative), encoding='utf-8', errors='replace') as lines:
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            owner = folder_of(target, floors)
            if owner is None or owner == folder:
                continue
            where = f'{relative}:{number}: "{target}"'
            if owner not in floors[folder]:
                found.append(f'{where} reaches {owner}/, which {folder}/ does not link')
            elif is_internal(target):
                found.append(f'{where} is internal to {owner}/')
    return found


def scan(root, floors_path):
    found = problems_in(root, read_floors(floors_path))
    for line in found:
        print(line)
    if found:
        print(f'{len(found)} include(s) cross the floors')
        return 1
    print('every include stays on its floor or below')
    return 0


def plant(root, files):
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as out:
            out.write(text)


def self_test():
    floors = {'base': set(), 'core/repo': {'base'}, 'cli': {'base', 'core/repo'}}
    clean = {
        'base/bytes.h': '#pragma once\n',
        'core/repo/repo.h': '#include "base/bytes.h"\n#include "core/repo/internal/seen.h"\n',
        'core/repo/internal/seen.h': '#include "base/bytes.h"\n',
        'cli/main.cc': '#include "core/repo/repo.h"\n#include <vector>\n',
    }
    plants = {
        'upward': {'base/bytes.h': '#include "cli/main.h"\n'},
        'sideways internal': {'cli/main.cc': '#include "core/repo/internal/seen.h"\n'},
        'internal by suffix': {'cli/main.cc': '#include "core/repo/seen_internal.h"\n'},
        'unlinked floor': {'core/repo/repo.h': '#include "cli/main.h"\n'},
    }
    failures = []
    with tempfile.TemporaryDirectory() as root:
        plant(root, clean)
        if problems_in(root, floors):
            failures.append('the clean tree was refused: ' + '; '.join(problems_in(root, floors)))
    for name, files in plants.items():
        with tempfile.TemporaryDirectory() as root:
            plant(root, {**clean, **files})
            if not problems_in(root, floors):
                failures.append(f'the {name} include was not caught')
    for line in failures:
        print(line)
    print('self-test ' + ('failed' if failures else 'passed'))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root')
    parser.add_argument('--floors')
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.root or not args.floors:
        parser.error('--root and --floors are needed')
    return scan(args.root, args.floors)


if __name__ == '__main__':
    sys.exit(main())
