#!/usr/bin/env python3
"""Finds texts the program could print that send a Linux user to a desktop app.

Linux has no Ferrolune app to open: a text that says "in the Ferrolune app"
leaves a person with nothing to do. This scan reads every string literal of
the program's sources (comments left out, adjacent literals joined, since a
long text is written over several lines) and refuses one that holds a phrase
from the desktop: "Ferrolune app", "Start Ferrolune", "open Ferrolune",
"System Settings", "Launchd", "Keychain" (the key is kept in a file of its own
here, and a failure names that file), or a program's option said to be "for
the app" (an option a person can type is for scripts and other programs; the
app's own `--machine` options say "For the app:" and are left alone).

  linux_texts_scan.py --root SRC     scan the tree
  linux_texts_scan.py --self-test    show that plants are caught
"""
import argparse
import os
import re
import sys
import tempfile

PHRASES = ('Ferrolune app', 'Start Ferrolune', 'open Ferrolune', 'System Settings', 'Launchd',
           'Keychain', 'for the app')
FOLDERS = ('base', 'platform', 'core', 'update', 'agent', 'cli')
SOURCE_SUFFIXES = ('.h', '.cc')

# A comment, a character literal, a raw string or a plain string, in the
# order they can open; whatever comes first wins.
TOKEN = re.compile(r'''
    (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*.*?\*/)
  | (?P<raw>R"(?P<delim>[^(\s]*)\((?P<raw_body>.*?)\)(?P=delim)")
  | (?P<string>"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<char>'(?:[^'\\\n]|\\.)+')
''', re.S | re.X)


def texts_in(source):
    """The string literals of `source`, adjacent ones joined into one."""
    texts = []
    joining = False  # whether the last literal may still go on
    end = 0
    for m in TOKEN.finditer(source):
        code_between = source[end:m.start()].strip() != ''
        end = m.end()
        if code_between or m.group('char') is not None:
            joining = False
        if m.group('raw') is not None:
            body = m.group('raw_body')
        elif m.group('string') is not None:
            body = m.group('body')
        else:
            continue  # a comment: literals on either side of it still join
        if joining:
            texts[-1] += body
        else:
            texts.append(body)
        joining = True
    return texts


def problems_in(root):
    problems = []
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding='utf-8', errors='replace') as f:
                    source = f.read()
                for text in texts_in(source):
                    phrase = next((p for p in PHRASES if p in text), None)
                    if phrase is None:
                        continue
                    problems.append(f'{rel}: "{text}" says "{phrase}"')
    return problems


def plant(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)


def self_test():
    clean = {
        'cli/a.cc': '// The Ferrolune app used to say this.\n'
                    'auto t = "run `ferrolune daemon`";  /* Start Ferrolune */\n',
        'agent/b.h': 'constexpr auto k = "it\'s done at a terminal" "";\n',
        'cli/g.h': 'flag("machine", "For the app: read `position word` lines");\n',
    }
    plants = {
        'one literal': {'cli/c.cc': 'auto t = "chosen in the Ferrolune app";\n'},
        'split over lines': {'cli/c.cc': 'auto t = "chosen in the Ferrolune "\n    "app";\n'},
        'split around a comment': {'cli/c.cc': 'auto t = "Start "  // why\n "Ferrolune";\n'},
        'raw string': {'core/d.h': 'auto t = R"(Open System Settings)";\n'},
        'a desktop app to open': {'agent/e.cc': 'auto t = "Run `ferrolune init`, or open "\n'
                                                '    "Ferrolune.";\n'},
        'an option for the app': {'cli/f.h': 'flag("json", "Print it as JSON, for the app");\n'},
        'the Keychain': {'core/k.cc': 'auto t = "saving key to Keychain";\n'},
    }
    failures = []
    with tempfile.TemporaryDirectory() as root:
        plant(root, clean)
        found = problems_in(root)
        if found:
            failures.append('the clean tree was refused: ' + '; '.join(found))
    for name, files in plants.items():
        with tempfile.TemporaryDirectory() as root:
            plant(root, {**clean, **files})
            if not problems_in(root):
                failures.append(f'the {name} text was not caught')
    for line in failures:
        print(line)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root')
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = problems_in(args.root)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
