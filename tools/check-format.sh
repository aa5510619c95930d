#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is laid out as .clang-format
# says; `tools/check-format.sh --fix` rewrites the ones that are not.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
    clang-format -i "${sources[@]}"
else
    clang-format --dry-run -Werror "${sources[@]}"
fi
