#!/usr/bin/env bash
# Cross-builds the static Windows x86-64 libraries the launcher links against
# (zlib, bzip2, pugixml, OpenSSL, curl, libpng, GoogleTest) from Debian
# bookworm's source packages, with Debian's patches applied, using MinGW-w64
# (posix thread model).
#
# The result is cached outside the work tree:
#   ${LAUNCHER_DEPS_CACHE:-/var/cache/launcher-windows-deps}/<key>/prefix
# where <key> hashes the exact source package versions, the cross compiler
# and runtime versions and RECIPE_VERSION below. A prefix is complete only
# when it carries the stamp file; it is built as <key>/prefix.tmp and renamed.
#
# stdout: the prefix path and nothing else, so that
#   prefix=$(scripts/build-windows-deps.sh)
# works. Progress goes to stderr, build output to <key>/build.log.
#
# Needs: scripts/install-packages.sh (dpkg-dev, mingw-w64, cmake, ninja);
# root, or sudo, to add the deb-src entry and for the default cache folder.
set -euo pipefail

# Bump whenever the way the libraries are configured or built changes.
RECIPE_VERSION=1

HOST=x86_64-w64-mingw32
SOURCE_PACKAGES=(zlib bzip2 pugixml openssl curl libpng1.6 googletest)
JOBS=2
# Where OpenSSL looks for openssl.cnf, engines and providers on the user's
# machine: a folder only administrators can create or write.
OPENSSL_WIN_DIR="C:/Program Files/Common Files/SSL"

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(dirname "$script_dir")
toolchain_file="$repo_dir/cmake/mingw-w64-x86_64.cmake"
cache_root=${LAUNCHER_DEPS_CACHE:-/var/cache/launcher-windows-deps}

log() { printf 'build-windows-deps: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi

for tool in dpkg-source apt-get cmake ninja make "$HOST-gcc-posix" "$HOST-g++-posix" "$HOST-ar" "$HOST-ranlib" "$HOST-strings"; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool not found; run scripts/install-packages.sh"
done
[ -f "$toolchain_file" ] || die "toolchain file missing: $toolchain_file"

# ---------------------------------------------------------------------------
# deb-src entries for bookworm

# Is there an enabled deb-src entry for a bookworm suite?
have_deb_src() {
    local f
    if [ -f /etc/apt/sources.list ] &&
        grep -Eq '^[[:space:]]*deb-src[[:space:]].*[[:space:]]bookworm([[:space:]]|$)' /etc/apt/sources.list; then
        return 0
    fi
    for f in /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        grep -Eq '^[[:space:]]*deb-src[[:space:]].*[[:space:]]bookworm([[:space:]]|$)' "$f" && return 0
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; IGNORECASE = 1; found = 0 }
             {
               types = ""; suites = ""; enabled = "yes"
               n = split($0, lines, "\n")
               for (i = 1; i <= n; i++) {
                 line = lines[i]
                 if (line ~ /^#/) continue
                 if (tolower(line) ~ /^types:/)   { sub(/^[^:]*:[ \t]*/, "", line); types = " " line " " }
                 if (tolower(line) ~ /^suites:/)  { sub(/^[^:]*:[ \t]*/, "", line); suites = " " line " " }
                 if (tolower(line) ~ /^enabled:/) { sub(/^[^:]*:[ \t]*/, "", line); enabled = tolower(line) }
               }
               if (enabled != "no" && types ~ / deb-src / && suites ~ / bookworm /) found = 1
             }
             END { exit found ? 0 : 1 }' "$f" && return 0
    done
    return 1
}

# Writes deb-src twins of the enabled deb entries for bookworm suites (same
# URIs, suites, components and keyring) to stdout, in deb822 form.
deb_src_entries() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "" }
             {
               types = ""; suites = ""; enabled = "yes"; out = ""
               n = split($0, lines, "\n")
               for (i = 1; i <= n; i++) {
                 line = lines[i]
                 if (line ~ /^#/) continue
                 key = tolower(line); sub(/:.*/, "", key)
                 val = line; sub(/^[^:]*:[ \t]*/, "", val)
                 if (key == "types")   { types = " " val " "; continue }
                 if (key == "suites")  suites = " " val " "
                 if (key == "enabled") enabled = tolower(val)
                 if (key == "architectures") continue
                 out = out line "\n"
               }
               if (enabled != "no" && types ~ / deb / && suites ~ / bookworm(-updates|-security)? /)
                 print "Types: deb-src\n" out "\n"
             }' "$f"
    done
    # One-line format: deb [options] uri suite components...
    local line
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        while IFS= read -r line; do
            /usr/bin/python3 - "$line" <<'PY'
import sys
line = sys.argv[1].split('#', 1)[0].split()
if not line or line[0] != 'deb':
    sys.exit(0)
rest = line[1:]
opts = {}
if rest and rest[0].startswith('['):
    words = []
    while rest:
        w = rest.pop(0)
        words.append(w)
        if w.endswith(']'):
            break
    for w in ' '.join(words).strip('[]').split():
        if '=' in w:
            k, v = w.split('=', 1)
            opts[k] = v
if len(rest) < 2:
    sys.exit(0)
uri, suite, comps = rest[0], rest[1], rest[2:]
if suite not in ('bookworm', 'bookworm-updates', 'bookworm-security'):
    sys.exit(0)
print('Types: deb-src')
print('URIs: ' + uri)
print('Suites: ' + suite)
print('Components: ' + ' '.join(comps))
if 'signed-by' in opts:
    print('Signed-By: ' + opts['signed-by'])
print()
PY
        done <"$f"
    done
}

apt_update() {
    log "apt-get update"
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update >&2
}

ensure_deb_src() {
    local added=0 file=/etc/apt/sources.list.d/launcher-deb-src.sources
    if ! have_deb_src; then
        local entries
        entries=$(deb_src_entries)
        [ -n "$entries" ] || die "no Debian bookworm 'deb' entry found to derive a deb-src entry from"
        log "adding deb-src entries for bookworm in $file"
        {
            echo "# Source packages for scripts/build-windows-deps.sh (Windows dependency build)."
            printf '%s\n' "$entries"
        } | "${SUDO[@]}" tee "$file" >/dev/null
        added=1
    fi
    if [ "$added" -eq 1 ]; then
        apt_update
    fi
}

# ---------------------------------------------------------------------------
# Everything below runs with stdout sent to stderr (see the end of the file):
# the caller's stdout receives the prefix path only, and no child process
# ever holds it open.
result=
main() {
# ---------------------------------------------------------------------------
# Source versions and the key

ensure_deb_src

mkdir -p "$cache_root" 2>/dev/null || "${SUDO[@]}" install -d -o "$(id -u)" -g "$(id -g)" "$cache_root"
# One run at a time per cache (downloads and builds are shared).
exec 9>"$cache_root/.lock"
flock 9   # released when the script exits

download_dir="$cache_root/downloads"
mkdir -p "$download_dir"
# apt's download sandbox user must be able to write the download folder.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt:root "$download_dir"
fi
# Versions whose files the archive did not deliver, remembered per state of
# the source indexes (so a later `apt-get update` makes them be tried again).
unavailable_list="$download_dir/unavailable.list"
touch "$unavailable_list"
index_state=$(stat -c '%n %s %Y' /var/lib/apt/lists/*_Sources* 2>/dev/null | sha256sum | cut -c1-16)

# "package version" for every source version apt knows.
known_source_versions() {
    apt-cache showsrc --only-source "${SOURCE_PACKAGES[@]}" 2>/dev/null |
        awk '/^Package:/ { p = $2 } /^Version:/ { print p, $2 }' | sort -u
}
all_versions=$(known_source_versions || true)
if [ -z "$all_versions" ]; then
    # A deb-src entry whose index was never fetched.
    apt_update
    all_versions=$(known_source_versions || true)
fi

versions_desc() {   # package -> its known versions, newest first
    local -a vs=() sorted=()
    local v w i inserted
    mapfile -t vs < <(printf '%s\n' "$all_versions" | awk -v p="$1" '$1 == p { print $2 }')
    for v in "${vs[@]}"; do
        inserted=0
        for i in "${!sorted[@]}"; do
            w=${sorted[$i]}
            if dpkg --compare-versions "$v" gt "$w"; then
                sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
                inserted=1
                break
            fi
        done
        [ "$inserted" -eq 1 ] || sorted+=("$v")
    done
    [ "${#sorted[@]}" -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

dsc_name() { local v=${2#*:}; echo "${1}_$v.dsc"; }   # package version (epoch dropped)

# For each package: the newest version whose source package is downloaded
# (or can be downloaded now). An older version is used only when the archive
# fails to deliver the newer one, and that is reported.
declare -gA versions dscs notes
for pkg in "${SOURCE_PACKAGES[@]}"; do
    mapfile -t candidates < <(versions_desc "$pkg")
    [ "${#candidates[@]}" -gt 0 ] || die "apt knows no source package '$pkg'"
    for v in "${candidates[@]}"; do
        dsc=$(dsc_name "$pkg" "$v")
        if [ -f "$download_dir/$dsc.complete" ]; then
            versions[$pkg]=$v
            break
        fi
        grep -qxF "$index_state $pkg $v" "$unavailable_list" && continue
        log "downloading source package $pkg $v"
        if (cd "$download_dir" && apt-get source --download-only "$pkg=$v") >"$download_dir/$dsc.log" 2>&1 &&
            [ -f "$download_dir/$dsc" ]; then
            touch "$download_dir/$dsc.complete"
            versions[$pkg]=$v
            break
        fi
        log "WARNING: the archive did not deliver $pkg $v (see $download_dir/$dsc.log)"
        echo "$index_state $pkg $v" >>"$unavailable_list"
    done
    [ -n "${versions[$pkg]:-}" ] || die "no version of source package '$pkg' could be downloaded"
    dscs[$pkg]=$(dsc_name "$pkg" "${versions[$pkg]}")
    if [ "${versions[$pkg]}" != "${candidates[0]}" ]; then
        notes[$pkg]="newest known ${candidates[0]} could not be downloaded"
        log "WARNING: using $pkg ${versions[$pkg]}, not the newest known ${candidates[0]} (its files could not be downloaded)"
    fi
done

compiler_version=$("$HOST-g++-posix" -dumpfullversion)
toolchain_pkgs=$(dpkg-query -W -f='${Package}=${Version}\n' \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 2>/dev/null | sort)
key_text=$(
    echo "recipe=$RECIPE_VERSION"
    for pkg in "${SOURCE_PACKAGES[@]}"; do echo "${dscs[$pkg]}"; done
    echo "compiler=$compiler_version"
    printf '%s\n' "$toolchain_pkgs"
)
key="r$RECIPE_VERSION-$(printf '%s\n' "$key_text" | sha256sum | cut -c1-16)"
key_dir="$cache_root/$key"
prefix="$key_dir/prefix"
stamp_name=.launcher-deps-complete

if [ -f "$prefix/$stamp_name" ]; then
    log "cached: $prefix"
    result=$prefix
    return 0
fi

# ---------------------------------------------------------------------------
# Build

start_time=$(date +%s)
build_dir="$key_dir/build"
tmp_prefix="$key_dir/prefix.tmp"
build_log="$key_dir/build.log"
mkdir -p "$key_dir"
rm -rf "$build_dir" "$tmp_prefix" "$prefix"
mkdir -p "$build_dir" "$tmp_prefix"/{lib/pkgconfig,include,share}
: >"$build_log"
printf '%s\n' "$key_text" >"$key_dir/key.txt"
log "building $key (log: $build_log)"

# Runs a command with its output in the build log; on failure shows the end.
run() {
    if ! "$@" >>"$build_log" 2>&1 9>&-; then
        log "failed: $*"
        tail -n 40 "$build_log" >&2
        exit 1
    fi
}
step_start=0
step() { step_start=$(date +%s); log "$*"; }
step_done() { log "  done in $(($(date +%s) - step_start)) s"; }

# Unpacks each package (dpkg-source applies Debian's patches) to
# $build_dir/<source name>.
declare -gA src
for pkg in "${SOURCE_PACKAGES[@]}"; do
    run dpkg-source --no-copy -x "$download_dir/${dscs[$pkg]}" "$build_dir/$pkg"
    src[$pkg]="$build_dir/$pkg"
done

P=$tmp_prefix
CC="$HOST-gcc-posix"
CXX="$HOST-g++-posix"
AR="$HOST-ar"
RANLIB="$HOST-ranlib"
# Keep build paths out of the objects (__FILE__ in assertions and messages).
MAP_FLAGS="-ffile-prefix-map=$key_dir=/launcher-deps"
CFLAGS_COMMON="-O2 $MAP_FLAGS"
# pkg-config sees the Windows prefix only.
export PKG_CONFIG_LIBDIR="$P/lib/pkgconfig"
export PKG_CONFIG_PATH=
unset CC_FOR_BUILD CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LIBS 2>/dev/null || true

cmake_build() {   # source dir, build dir, extra args...
    local s=$1 b=$2
    shift 2
    run cmake -G Ninja -S "$s" -B "$b" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
        -DLAUNCHER_WIN_DEPS="$P" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$P" \
        -DCMAKE_INSTALL_LIBDIR=lib \
        -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_C_FLAGS="$MAP_FLAGS" \
        -DCMAKE_CXX_FLAGS="$MAP_FLAGS" \
        "$@"
    run cmake --build "$b" -j "$JOBS"
    run cmake --install "$b"
}

# --- zlib -------------------------------------------------------------------
step "zlib ${versions[zlib]}"
(
    cd "${src[zlib]}"
    run env CHOST="$HOST" CC="$CC" AR="$AR" RANLIB="$RANLIB" CFLAGS="$CFLAGS_COMMON" \
        ./configure --static --prefix="$P"
    run make -j"$JOBS" libz.a
    install -m 644 libz.a "$P/lib/"
    install -m 644 zlib.h zconf.h "$P/include/"
    install -m 644 zlib.pc "$P/lib/pkgconfig/"
)
step_done

# --- bzip2 ------------------------------------------------------------------
step "bzip2 ${versions[bzip2]}"
(
    cd "${src[bzip2]}"
    run make -j"$JOBS" libbz2.a CC="$CC" AR="$AR" RANLIB="$RANLIB" \
        CFLAGS="-Wall -Winline -D_FILE_OFFSET_BITS=64 $CFLAGS_COMMON"
    install -m 644 libbz2.a "$P/lib/"
    install -m 644 bzlib.h "$P/include/"
    bz_version=${versions[bzip2]%%-*}
    cat >"$P/lib/pkgconfig/bzip2.pc" <<EOF
prefix=$P
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: bzip2
Description: Lossless, block-sorting data compression
Version: $bz_version
Libs: -L\${libdir} -lbz2
Cflags: -I\${includedir}
EOF
)
step_done

# --- pugixml ----------------------------------------------------------------
step "pugixml ${versions[pugixml]}"
cmake_build "${src[pugixml]}" "$build_dir/pugixml-build" -DPUGIXML_BUILD_TESTS=OFF
step_done

# --- OpenSSL ----------------------------------------------------------------
step "openssl ${versions[openssl]}"
(
    cd "${src[openssl]}"
    # CC must not come from the environment: Configure would put the cross
    # prefix in front of it a second time.
    run env -u CC -u CXX -u CFLAGS -u CPPFLAGS -u LDFLAGS \
        ./Configure mingw64 --cross-compile-prefix="$HOST-" \
        CC=gcc-posix CXX=g++-posix \
        no-shared no-module no-tests no-ui-console \
        --prefix="$P" --libdir=lib
    # The directories compiled into libcrypto: an administrators-only folder
    # on the user's machine, never a path from this build.
    dirs=(OPENSSLDIR="$OPENSSL_WIN_DIR"
          ENGINESDIR="$OPENSSL_WIN_DIR/engines-3"
          MODULESDIR="$OPENSSL_WIN_DIR/ossl-modules")
    run env -u CC -u CXX make -j"$JOBS" build_libs "${dirs[@]}"
    run env -u CC -u CXX make install_dev "${dirs[@]}"
)
crypto_strings=$("$HOST-strings" -a "$P/lib/libcrypto.a")
if grep -F -q -e "$key_dir" -e "$cache_root" <<<"$crypto_strings"; then
    die "libcrypto.a contains a build path: $(grep -F -e "$key_dir" -e "$cache_root" <<<"$crypto_strings" | head -n 3)"
fi
grep -F -q "OPENSSLDIR: \"$OPENSSL_WIN_DIR\"" <<<"$crypto_strings" ||
    die "libcrypto.a does not report OPENSSLDIR \"$OPENSSL_WIN_DIR\""
unset crypto_strings
step_done

# --- curl -------------------------------------------------------------------
step "curl ${versions[curl]}"
(
    cd "${src[curl]}"
    run ./configure --host="$HOST" --prefix="$P" \
        --disable-shared --enable-static \
        --with-openssl="$P" --with-zlib="$P" \
        --without-ca-bundle --without-ca-path --without-ca-fallback \
        --enable-http --disable-file --disable-ftp --disable-ldap --disable-ldaps \
        --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
        --disable-pop3 --disable-imap --disable-smb --disable-smtp \
        --disable-gopher --disable-mqtt --disable-manual --disable-ntlm-wb \
        --without-schannel --without-gnutls --without-mbedtls --without-wolfssl \
        --without-bearssl --without-rustls --without-nss \
        --without-libidn2 --without-winidn --without-libpsl --without-brotli \
        --without-zstd --without-nghttp2 --without-nghttp3 --without-ngtcp2 \
        --without-quiche --without-msh3 --without-libssh2 --without-libssh \
        --without-wolfssh --without-librtmp --without-libgsasl --without-hyper \
        --without-gssapi \
        CC="$CC" AR="$AR" RANLIB="$RANLIB" \
        CFLAGS="$CFLAGS_COMMON" CPPFLAGS="-I$P/include" LDFLAGS="-L$P/lib" \
        LIBS="-lcrypt32 -lws2_32"
    run make -j"$JOBS" -C lib
    run make -C lib install
    run make -C include install
    run make install-pkgconfigDATA install-binSCRIPTS
)
grep -q -- '-DCURL_STATICLIB' "$P/lib/pkgconfig/libcurl.pc" ||
    die "libcurl.pc does not carry -DCURL_STATICLIB"
step_done

# --- libpng -----------------------------------------------------------------
step "libpng ${versions[libpng1.6]}"
(
    cd "${src[libpng1.6]}"
    run ./configure --host="$HOST" --prefix="$P" \
        --disable-shared --enable-static \
        CC="$CC" AR="$AR" RANLIB="$RANLIB" \
        CFLAGS="$CFLAGS_COMMON" CPPFLAGS="-I$P/include" LDFLAGS="-L$P/lib"
    # The library only: 1.6.39's configure has no --disable-tools (it warns
    # "unrecognized option" and builds pngfix anyway); an empty bin_PROGRAMS
    # leaves the tools out of both build and install.
    run make -j"$JOBS" bin_PROGRAMS=
    run make install bin_PROGRAMS=
)
step_done

# --- GoogleTest ----------------------------------------------------------------
step "googletest ${versions[googletest]}"
# gtest_disable_pthreads: GoogleTest then uses its Win32 threading on MinGW,
# the same choice its headers make in the test programs.
cmake_build "${src[googletest]}" "$build_dir/googletest-build" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
step_done

# ---------------------------------------------------------------------------
# Finish: relocate text files to the final prefix, check, stamp, rename.

rm -f "$P"/lib/*.la
{
    echo "# Static Windows x86-64 libraries cross-built by scripts/build-windows-deps.sh"
    echo "key=$key"
    echo "recipe=$RECIPE_VERSION"
    echo "compiler=$HOST-g++-posix $compiler_version"
    printf '%s\n' "$toolchain_pkgs"
    for pkg in "${SOURCE_PACKAGES[@]}"; do
        echo "source $pkg ${versions[$pkg]}${notes[$pkg]:+ (${notes[$pkg]})}"
    done
} >"$P/share/launcher-deps.txt"

# Text files (.pc, *-config, CMake package files) name the final prefix.
mapfile -t relocate < <(grep -rlIF -- "$tmp_prefix" "$P" || true)
for f in "${relocate[@]}"; do
    sed -i "s|$tmp_prefix|$prefix|g" "$f"
done
leaks=$(grep -rlF -e "$tmp_prefix" -e "$build_dir" "$P" || true)
[ -z "$leaks" ] || die "files still contain build paths: $leaks"
# The libraries name no path of this machine at all.
leaks=$(grep -lF -e "$cache_root" "$P"/lib/*.a || true)
[ -z "$leaks" ] || die "libraries contain paths of the cache: $leaks"

for f in libcurl.a libssl.a libcrypto.a libpugixml.a libbz2.a libpng16.a libz.a \
         libgtest.a libgtest_main.a libgmock.a libgmock_main.a; do
    [ -f "$P/lib/$f" ] || die "missing lib/$f"
done
for f in curl/curl.h openssl/ssl.h openssl/md5.h pugixml.hpp bzlib.h png.h zlib.h \
         gtest/gtest.h gmock/gmock.h; do
    [ -f "$P/include/$f" ] || die "missing include/$f"
done

date -u +%Y-%m-%dT%H:%M:%SZ >"$P/$stamp_name"
mv "$tmp_prefix" "$prefix"
rm -rf "$build_dir"
log "finished in $(($(date +%s) - start_time)) s: $prefix"
result=$prefix
}

main >&2
echo "$result"
