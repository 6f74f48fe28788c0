#!/usr/bin/env bash
# Builds the Debian packages from a Release build into build/packages/:
# vantiro_<version>_<arch>.deb and vantiro-server_<version>_<arch>.deb.
# The Release build lives in build-release/ (configured once, then built incrementally) and
# builds only the two executables and the files the packages install.
#   packaging/package.sh           the packages
#   packaging/package.sh --check   the packages, then packaging/check.sh on them (as root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release_dir="$root/build-release"
out="$root/build/packages"

check=false
for argument in "$@"; do
    case "$argument" in
        --check) check=true ;;
        *) echo "usage: ./dev package [--check]" >&2; exit 2 ;;
    esac
done

started=$SECONDS
# Debian's hardening (dpkg-buildflags with hardening=+all: fortified functions, stack
# protector, read-only relocations bound at start), without its -O2 and -g: Release optimises
# and the packages are stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# The release date in the changelog and the metadata: the last commit's, so that a rebuild of
# the same commit writes the same files.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

cmake -S "$root" -B "$release_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$release_dir" --parallel "$(nproc)" \
    --target vantiro vantiro-server vantiro_package_files
built=$SECONDS

rm -rf "$out"
mkdir -p "$out"
(cd "$release_dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
echo "package: $(cd "$out" && echo ./*.deb) in $out" \
    "(build $((built - started)) s, packages $((SECONDS - built)) s)"

if $check; then
    if [ "$(id -u)" -eq 0 ]; then "$root/packaging/check.sh" "$out"; else sudo "$root/packaging/check.sh" "$out"; fi
fi
