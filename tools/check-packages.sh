#!/usr/bin/env bash
# Makes the Debian packages (cpack -G DEB) in a build of its own configured
# for /usr, and checks them without installing anything on the machine: what
# each package holds (dpkg-deb -c), the programs, the C example and the
# Python module run from a dpkg -x extraction in a scratch folder, and
# lintian reports no error.
# Usage: tools/check-packages.sh [BUILD_DIR]   (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-packages: $*" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTOME_BUILD_TESTS=OFF \
    -DTOME_BUILD_BENCH=OFF -DTOME_WERROR=ON >/dev/null
cmake --build "$build" -j "${TOME_JOBS:-$(nproc)}" >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(tome VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
multiarch=$(gcc -print-multiarch)

# What each package must hold (each a path inside it, without the leading ./).
declare -A holds=(
    [tome]="usr/bin/TOMEPK usr/bin/TOMEUN usr/bin/tome usr/share/man/man1/tome.1.gz usr/share/man/man1/TOMEPK.1.gz
            usr/share/man/man1/TOMEUN.1.gz usr/share/bash-completion/completions/tome usr/share/doc/tome/copyright"
    [libtome1]="usr/lib/$multiarch/libtome.so.1 usr/lib/$multiarch/libtome.so.$version usr/share/doc/libtome1/copyright"
    [libtome-dev]="usr/include/tome/tome.h usr/include/tome/tome_c.h usr/include/tome/text.h usr/include/tome/version.h
                   usr/lib/$multiarch/libtome.a usr/lib/$multiarch/libtome.so usr/lib/$multiarch/pkgconfig/tome.pc
                   usr/lib/$multiarch/cmake/tome/tomeConfig.cmake"
    [python3-tome]="usr/lib/python3/dist-packages/tome/__init__.py usr/lib/python3/dist-packages/tome/__init__.pyi"
)
for package in "${!holds[@]}"; do
    deb=$build/${package}_${version}_amd64.deb
    [ -f "$deb" ] || fail "no package $deb"
    echo "== $package: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' > "$scratch/$package.list"
    sed 's/^/   /' "$scratch/$package.list" | grep -v '/$'
    for path in ${holds[$package]}; do
        grep -qx "$path" "$scratch/$package.list" || fail "$package does not hold $path"
    done
    dpkg -x "$deb" "$scratch/root"
done
# The shared library belongs to libtome1 only, the static one to libtome-dev only.
! grep -q 'libtome\.so\.1' "$scratch/libtome-dev.list" || fail "libtome-dev holds libtome.so.1"
grep -q "^Depends:.*libtome1" <(dpkg-deb -f "$build/python3-tome_${version}_amd64.deb") ||
    fail "python3-tome does not depend on libtome1"

# Run from the extraction.
root=$scratch/root
lib=$root/usr/lib/$multiarch
cp sample/MANUAL.TXT "$scratch/"
(cd "$scratch" && "$root/usr/bin/TOMEPK" MANUAL.TXT >/dev/null && "$root/usr/bin/TOMEUN" MANUAL.HLZ OUT.TXT >/dev/null)
"$root/usr/bin/tome" test "$scratch/MANUAL.HLZ"
"$root/usr/bin/tome" show --no-pager "$scratch/MANUAL.HLZ" tomeun > "$scratch/shown.txt"
export PKG_CONFIG_PATH=$lib/pkgconfig
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Werror -o "$scratch/print_chapter_c" examples/print_chapter.c $(pkg-config --cflags --libs tome)
LD_LIBRARY_PATH=$lib "$scratch/print_chapter_c" "$scratch/MANUAL.HLZ" tomeun | cmp - "$scratch/shown.txt"
LD_LIBRARY_PATH=$lib PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c "
import sys, tome
assert tome.__file__.startswith('$root'), tome.__file__
with tome.open('$scratch/MANUAL.HLZ') as f:
    assert f.read('tomeun', encoding=None) == open('$scratch/shown.txt', 'rb').read()
assert tome.unpack(tome.pack(open('$scratch/MANUAL.TXT', 'rb').read())) == open('$scratch/OUT.TXT', 'rb').read()
print('python3-tome', tome.__version__, 'runs from the extraction')
"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$build"/*.deb 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$build"/*.deb >/dev/null 2>&1 || fail "lintian reports errors"
echo "check-packages: the packages hold what they should, run from an extraction, and lintian finds no error"
