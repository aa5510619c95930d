#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Run as root (or with sudo available); otherwise it names what is missing.
set -euo pipefail

# What the programs need to build (TOME_DEMO_DEPS=1: only these, for tools/demo.sh).
packages=(cmake make g++ pkg-config libcli11-dev nlohmann-json3-dev libpcre2-dev libncurses-dev libxxhash-dev
          libcpp-httplib-dev)
if [ "${TOME_DEMO_DEPS:-0}" != 1 ]; then
    # The tests (GoogleTest; groff for the manual page, tmux and less for the
    # terminal tests) and the benchmarks' comparisons (zlib, zstd).
    packages+=(libgtest-dev groff-base tmux less zlib1g-dev libzstd-dev python3
              # the Python module and its tests (with Debian's own python3)
              pybind11-dev python3-pybind11 python3-dev python3-pytest
              # the Debian packages: CPack's SHLIBDEPS (dpkg-shlibdeps, file) and lintian
              dpkg-dev file lintian)
fi
# The layout check of the sources (tools/check-format.sh).
if [ "${TOME_LINT_DEPS:-0}" = 1 ]; then
    packages+=(clang-format)
fi
if [ "${TOME_FUZZ_DEPS:-0}" = 1 ]; then
    packages+=(clang libclang-rt-14-dev)
fi
if [ "${TOME_BENCH_DEPS:-0}" = 1 ]; then
    packages+=(hyperfine gzip time pigz zstd bc wrk apache2-utils curl)
fi
# The pages of tome serve and tome html in a headless browser.
if [ "${TOME_BROWSER_DEPS:-0}" = 1 ]; then
    packages+=(chromium chromium-driver python3-selenium)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    apt_get=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
    apt_get=(sudo apt-get)
else
    echo "Missing packages: ${missing[*]} (install them as root)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
