#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds the example programs
# (C++ and C) against it from outside the source tree: through
# find_package(tome) and through pkg-config, each with the shared library and
# with the static one. Every build must print the same chapter of the sample;
# the shared ones must load libtome.so.1, and the shared library must export
# nothing but the public API.
# Usage: tools/check-install.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
prefix=$scratch/prefix
libdir=$(dirname "$(find "$prefix" -name libtome.so.1 | head -n 1)")
[ -n "$libdir" ] || fail "no libtome.so.1 installed"
cp sample/MANUAL.TXT "$scratch/"
(cd "$scratch" && "$OLDPWD/$build/indexer/TOMEPK" MANUAL.TXT >/dev/null)
"$build/cli/tome" show --no-pager "$scratch/MANUAL.HLZ" tomepk > "$scratch/expected.txt"

# Only the public API: the C functions and namespace tome.
if nm -D --defined-only "$libdir/libtome.so.1" | awk '$2 != "A" {print $3}' | c++filt |
        grep -v -E '^(tome_[a-z_0-9]+|tome::[A-Za-z].*)@@TOME_1(\.[0-9]+)?$'; then
    fail "libtome.so.1 exports more than the public API (above)"
fi
objdump -p "$libdir/libtome.so.1" | grep -q 'SONAME *libtome.so.1$' || fail "no SONAME libtome.so.1"

check_run() {  # program, how it was built, shared|static
    local out="$scratch/out-$2-$3.txt"
    LD_LIBRARY_PATH="$libdir" "$1" "$scratch/MANUAL.HLZ" tomepk > "$out"
    cmp -s "$out" "$scratch/expected.txt" || fail "$2 $3 ($1) does not print the chapter as tome show does"
    if [ "$3" = shared ]; then
        LD_LIBRARY_PATH="$libdir" ldd "$1" | grep -q 'libtome.so.1 =>' || fail "$1 does not load libtome.so.1"
    elif ldd "$1" 2>/dev/null | grep -q libtome; then
        fail "$1 was to be static and loads libtome"
    fi
}

# Consumer projects through the CMake package.
cp -r examples "$scratch/consumer"
for kind in shared static; do
    static=OFF; [ "$kind" = static ] && static=ON
    cmake -S "$scratch/consumer" -B "$scratch/consumer-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
        -DTOME_USE_STATIC_LIBS=$static >/dev/null
    cmake --build "$scratch/consumer-$kind" >/dev/null
    check_run "$scratch/consumer-$kind/print_chapter" cmake-c++ "$kind"
    check_run "$scratch/consumer-$kind/print_chapter_c" cmake-c "$kind"
done

# The same programs through pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --libs-only-l tome | xargs)" = "-ltome" ] || fail "pkg-config --libs tome: $(pkg-config --libs tome)"
# shellcheck disable=SC2046
g++ -std=c++20 -o "$scratch/pc-shared-cpp" examples/print_chapter.cpp $(pkg-config --cflags --libs tome)
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Werror -o "$scratch/pc-shared-c" examples/print_chapter.c $(pkg-config --cflags --libs tome)
# shellcheck disable=SC2046
g++ -std=c++20 -static -o "$scratch/pc-static-cpp" examples/print_chapter.cpp $(pkg-config --static --cflags --libs tome)
# shellcheck disable=SC2046
# With both libtome.so and libtome.a in one folder the linker takes the
# shared one; -l:libtome.a names the archive, the rest is what --static gives.
gcc -std=c11 -Wall -Wextra -Werror -o "$scratch/pc-static-c" examples/print_chapter.c \
    $(pkg-config --static --cflags --libs tome | sed 's/-ltome\b/-l:libtome.a/')
check_run "$scratch/pc-shared-cpp" pkg-config-c++ shared
check_run "$scratch/pc-shared-c" pkg-config-c shared
check_run "$scratch/pc-static-cpp" pkg-config-c++ static
check_run "$scratch/pc-static-c" pkg-config-c static

# The Python package from the installed prefix, with the system's Python.
if [ -d "$prefix/lib/python3/dist-packages/tome" ]; then
    installed=$(PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -c \
        "import tome; print(tome.__version__, tome.__file__)")
    case "$installed" in
        "$(sed -n 's/^project(tome VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) $prefix/"*) ;;
        *) fail "python3 -c 'import tome' from the prefix gives: $installed" ;;
    esac
    echo "check-install: import tome from the prefix: $installed"
fi

head -n 3 "$scratch/expected.txt"
echo "check-install: C and C++ programs build and run on the installed library, shared and static, through find_package and pkg-config"
