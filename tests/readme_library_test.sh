#!/usr/bin/env bash
# The README's library examples, run as written: the C++, C and Python
# blocks of its section "The library" are built against the build tree's
# shared library and run in a scratch folder that holds the sample packed by
# TOMEPK; each must end with 0 and print the chapter as tome show does.
# Usage: readme_library_test.sh SOURCE_DIR BUILD_DIR PYTHON
set -euo pipefail
source_dir=$1 build=$2 python=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The fenced blocks of the section, one file per language.
awk -v out="$scratch" '
    /^## / { inside = ($0 == "## The library") }
    inside && /^```(cpp|c|python)$/ { lang = substr($0, 4); next }
    inside && /^```$/ { lang = ""; next }
    inside && lang != "" { print > (out "/example." lang) }
' "$source_dir/README.md"
for lang in cpp c python; do
    [ -s "$scratch/example.$lang" ] || { echo "README: no $lang example in The library" >&2; exit 1; }
done

cp "$source_dir/sample/MANUAL.TXT" "$scratch/"
(cd "$scratch" && "$build/indexer/TOMEPK" MANUAL.TXT >/dev/null)
"$build/cli/tome" show --no-pager "$scratch/MANUAL.HLZ" tomepk > "$scratch/expected.txt"
includes=(-I"$source_dir/include" -I"$build/include")
g++ -std=c++20 -Wall -Wextra -Werror "${includes[@]}" -o "$scratch/example_cpp" -x c++ "$scratch/example.cpp" \
    -L"$build/api" -ltome
gcc -std=c11 -Wall -Wextra -Werror "${includes[@]}" -o "$scratch/example_c" -x c "$scratch/example.c" \
    -L"$build/api" -ltome
cd "$scratch"
for program in ./example_cpp ./example_c; do
    LD_LIBRARY_PATH="$build/api" "$program" > out.txt
    cmp out.txt expected.txt || { echo "$program does not print the chapter as tome show does" >&2; exit 1; }
done
PYTHONPATH="$build/python" "$python" example.python > out.txt
grep -qF "$(head -n 1 expected.txt | tr -d '\f')" out.txt || { echo "the Python example printed no chapter" >&2; exit 1; }
echo "readme: the C++, C and Python examples run as written"
