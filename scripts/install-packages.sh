#!/usr/bin/env bash
# Installs, with apt-get, everything this project needs on a fresh Debian 12
# (bookworm) machine: native toolchain and libraries, clang for fuzzing, the
# MinGW-w64 cross compiler, Wine (64-bit only) and the X tools for GUI tests,
# the servers used by tests, and dpkg-dev for unpacking source packages.
#
# Idempotent: when every package is already installed, apt is not touched at
# all and the script returns at once.
#
# Running Windows x86-64 programs afterwards: `wine program.exe`, i.e.
# /usr/bin/wine from the "wine" package (a wrapper: with no 32-bit Wine
# installed it sets WINELOADER and runs /usr/lib/wine/wine64). Debian 12 has
# no /usr/bin/wine64. Unless WINEDEBUG contains -all, the wrapper prints a
# hint about the missing wine32 on stderr; tests set WINEDEBUG=-all.
# Scripts use /usr/bin/python3 explicitly (python3 on PATH may be a pyenv
# shim).
set -euo pipefail

packages=(
    # native build
    build-essential cmake ninja-build pkg-config git
    # native libraries (same libraries as the Windows build) and test frameworks
    libcurl4-openssl-dev libssl-dev libbz2-dev libpugixml-dev libpng-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # fuzzing: clang with libFuzzer and the sanitizer run times, and the
    # symbolizer that names the frames of a sanitizer's report
    clang libclang-rt-14-dev llvm
    # Windows cross build (posix thread model)
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    binutils-mingw-w64-x86-64
    # running Windows builds: 64-bit Wine only (wine32 would need i386 multiarch)
    wine wine64
    # libraries Wine only recommends but GUI tests need (X extensions for
    # layered windows, cursors, screens; TLS/Kerberos for Wine's own modules)
    # and fonts
    libxrender1 libxcomposite1 libxcursor1 libxfixes3 libxi6 libxinerama1
    libxrandr2 libxxf86vm1 libdbus-1-3 libgnutls30 libgssapi-krb5-2 libkrb5-3
    fonts-wine fonts-liberation
    # a freely licensed TrueType font the window tests install privately
    fonts-crosextra-caladea
    # X for GUI tests
    xvfb xauth xcompmgr xdotool imagemagick x11-utils
    # the demonstration's coloured root window (xsetroot)
    x11-xserver-utils
    # artwork and fonts: rendered and collected at build time
    python3-pil python3-numpy python3-fonttools
    fonts-crosextra-caladea fonts-paratype fonts-oldstandard
    # scripting, certificates
    python3 openssl ca-certificates curl
    # test servers
    nginx php-fpm php-cli php-bz2
    # dpkg-source, for the Windows dependency build
    dpkg-dev
    # the parallel bzip2 decoder's benchmark measures against lbzip2, the
    # chunked patches' benchmark against casync and zsync (and time, for
    # launcher-site's processor times)
    lbzip2 casync zsync time
)

# One dpkg-query for all; packages dpkg has never heard of print nothing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    if ! grep -qx "$p installed" <<<"$installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-packages: all ${#packages[@]} packages already installed" >&2
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

echo "install-packages: installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"

# Check that the Wine command this project uses is there.
if ! command -v wine >/dev/null 2>&1; then
    echo "install-packages: 'wine' not found on PATH after installation" >&2
    exit 1
fi
echo "install-packages: done" >&2
