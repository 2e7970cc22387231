#!/usr/bin/env bash
# Installs what the Windows build needs on a Debian 12 machine: the MinGW-w64
# cross compiler, wine to run what it builds (and a virtual X display with
# Mesa's GL for the windows of its tests), icotool for the program's icon,
# zip, and static SDL2, libpng and zstd cross-built from Debian's own source
# packages (the versions of the main archive, pinned below) into a prefix
# outside the clone, built once and reused. nanosvg comes from the
# SDL2_image source package, with the fixes of nanosvg-fixes.patch.
# Usage: install-windows-deps.sh            prints the prefix on its last line
set -euo pipefail

prefix="${QUENBY_WIN64_PREFIX:-/var/cache/quenby-win64}"
host=x86_64-w64-mingw32
# Source packages and versions, as Debian 12's main archive has them.
sdl2_src="libsdl2=2.26.5+dfsg-1"
png_src="libpng1.6=1.6.39-2+deb12u5"
zstd_src="libzstd=1.5.4+dfsg2-5"
image_src="libsdl2-image=2.6.3+dfsg-1"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
      wine wine64 xvfb xauth libgl1-mesa-dri zip icoutils dpkg-dev patch cmake ninja-build)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The posix thread model: std::thread and the C++ runtime's locks need it.
for tool in gcc g++; do
  if [ "$(readlink -f /usr/bin/$host-$tool)" != "$(readlink -f /usr/bin/$host-$tool-posix)" ]; then
    $sudo update-alternatives --set $host-$tool /usr/bin/$host-$tool-posix >/dev/null
  fi
done

stamp="$prefix/.built-$(echo "$sdl2_src $png_src $zstd_src $image_src" | md5sum | cut -c1-12)"
# nanosvg's headers and the licences of what the programs are linked with
# (shipped beside them) are copied from the sources under a stamp of their
# own, so a change to them doesn't build the libraries again.
nsvg_patch="$(cd "$(dirname "$0")" && pwd)/nanosvg-fixes.patch"
licenses="$prefix/share/licenses"
copied_stamp="$prefix/.copied-$( (echo "$png_src $zstd_src $image_src"; cat "$nsvg_patch") | md5sum | cut -c1-12)"
if [ -f "$stamp" ] && [ -f "$copied_stamp" ]; then
  echo "$prefix"
  exit 0
fi

# Source entries are this machine's own entries, as deb-src.
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in *quenby-src*) continue ;; esac
    sed 's/^Types: deb$/Types: deb-src/' "$f" | $sudo tee "/etc/apt/sources.list.d/quenby-src-$(basename "$f")" >/dev/null
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/quenby-src.list >/dev/null
  fi
  $sudo apt-get update -qq
fi

work="$(mktemp -d)"
chmod 755 "$work"  # apt-get source downloads as the _apt user
trap 'rm -rf "$work"' EXIT
cd "$work"
for src in "$sdl2_src" "$png_src" "$zstd_src" "$image_src"; do
  apt-get source -qq --download-only "$src" >/dev/null
done
for dsc in *.dsc; do dpkg-source -x --no-check "$dsc" >/dev/null; done

# SDL2's install puts its own licence there; libpng's and zstd's come from
# their sources, zlib's and the MinGW-w64 runtime's (its C runtime and
# winpthreads) from Debian's packages.
mkdir -p "$licenses/libpng" "$licenses/zstd" "$licenses/zlib" "$licenses/mingw-w64"
cp libpng1.6-*/LICENSE "$licenses/libpng/LICENSE"
cp libzstd-*/LICENSE "$licenses/zstd/LICENSE"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$licenses/zlib/copyright"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$licenses/mingw-w64/copyright"
# nanosvg: two headers (their zlib licence inside), fixed.
mkdir -p "$prefix/include/nanosvg"
nsvg_dir="$(dirname "$(find libsdl2-image-*/ -name nanosvg.h | head -n1)")"
cp "$nsvg_dir/nanosvg.h" "$nsvg_dir/nanosvgrast.h" "$prefix/include/nanosvg/"
patch -s -d "$prefix/include/nanosvg" -p1 < "$nsvg_patch"
rm -f "$prefix"/.copied-*
touch "$copied_stamp"
if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

toolchain="$work/toolchain.cmake"
cat > "$toolchain" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc)
set(CMAKE_CXX_COMPILER $host-g++)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TC
mkdir -p "$prefix"

echo "building SDL2 for Windows (a few minutes, once)"
cmake -S libsdl2-2.*/ -B sdl2-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF >/dev/null
cmake --build sdl2-build >/dev/null
cmake --install sdl2-build >/dev/null

echo "building zstd for Windows"
make -s -C libzstd-*/lib libzstd.a CC=$host-gcc AR=$host-ar ZSTD_LEGACY_SUPPORT=0 >/dev/null
cp libzstd-*/lib/libzstd.a "$prefix/lib/"
cp libzstd-*/lib/zstd.h libzstd-*/lib/zstd_errors.h libzstd-*/lib/zdict.h "$prefix/include/"

echo "building libpng for Windows"
cmake -S libpng1.6-*/ -B png-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF >/dev/null
cmake --build png-build >/dev/null
cmake --install png-build >/dev/null

touch "$stamp"
echo "$prefix"
