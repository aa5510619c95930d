#!/usr/bin/env python3
"""print_chapter.py: prints one chapter of a compressed help file, found by
its name (exact, any case, unique prefix) or by "#N" for its number, as
UTF-8 text with Unix line ends. A small program on the Python package tome.

    print_chapter.py FILE.HLZ NAME
"""
import sys

import tome


def main(argv):
    if len(argv) != 3:
        print("usage: print_chapter.py FILE.HLZ NAME|#N", file=sys.stderr)
        return 2
    path, name = argv[1], argv[2]
    key = int(name[1:]) if name.startswith("#") and name[1:].isdigit() else name
    try:
        with tome.open(path) as f:
            sys.stdout.write(f.read(key))
    except tome.Error as error:
        print("print_chapter.py: %s: %s" % (path, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
