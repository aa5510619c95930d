#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Run as root (or with sudo available); otherwise it names what is missing.
set -euo pipefail

packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libzstd-dev libcli11-dev groff-base libncurses-dev libre2-dev libpcre2-dev
          nlohmann-json3-dev tmux less)
if [ "${TOME_FUZZ_DEPS:-0}" = 1 ]; then
    packages+=(clang libclang-rt-14-dev)
fi
if [ "${TOME_BENCH_DEPS:-0}" = 1 ]; then
    packages+=(hyperfine gzip time zstd)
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
