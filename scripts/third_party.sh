#!/usr/bin/env bash
# Cross-builds the document libraries that TextorCv.dll links (libjpeg-turbo, freetype,
# poppler, expat, minizip) as static mingw-w64 libraries from Debian's source packages,
# pinned below, into BUILD_DIR/third_party/prefix. poppler-data's encoding files are
# unpacked beside them so that the build can ship them next to the DLL.
#
# The prefix is kept behind a stamp of this script: it is rebuilt only when the recipe
# (this file) changes. Quiet on success; the whole log is BUILD_DIR/third_party/build.log
# and its last lines are shown on failure.
# Usage: scripts/third_party.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath -m "${1:-${KORVEX_BUILD:-$(dirname "$here")/build}}")

# Pinned versions: they must exist in the bookworm and bookworm-updates suites (the
# security suite's source pool is not reachable from every machine).
JPEG=libjpeg-turbo=1:2.1.5-2
FREETYPE=freetype=2.12.1+dfsg-5+deb12u4
POPPLER=poppler=22.12.0-2+deb12u2
EXPAT=expat=2.5.0-1+deb12u2
MINIZIP=minizip=1.1-8+deb12u1
POPPLER_DATA=poppler-data=0.4.12-1

top=$build/third_party
prefix=$top/prefix
log=$top/build.log
stamp=$prefix/.recipe
recipe=$(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
  exit 0
fi

mkdir -p "$top"
: >"$log"
fail() {
  echo "third_party: $1 failed; last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 2
}
step() { echo "== $1" >>"$log"; }

# Tools to unpack Debian source packages.
if ! command -v dpkg-source >/dev/null || ! command -v pkg-config >/dev/null; then
  if [ "$(id -u)" != 0 ]; then
    echo "third_party: dpkg-dev and pkg-config are missing and installing them needs root" >&2
    exit 2
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev pkg-config >>"$log" 2>&1 ||
    fail "installing dpkg-dev"
fi

echo "third_party: building the document libraries for TextorCv.dll (about 10 to 15 minutes, log in $log)"
started=$(date +%s)

# --- Sources: a private apt configuration whose deb-src entry copies the machine's own
# Debian mirror, so that /etc/apt stays untouched.
apt=$top/apt
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
uris=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # The first URIs line naming a plain debian archive (not the security one).
  u=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
  if [ -n "$u" ]; then uris=$u; break; fi
done
if [ -z "$uris" ] && [ -f /etc/apt/sources.list ]; then
  uris=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; exit } }' /etc/apt/sources.list)
fi
[ -n "$uris" ] || { echo "third_party: no Debian mirror found in /etc/apt" >&2; exit 2; }
cat >"$apt/sources.list.d/debian-src.sources" <<EOF
Types: deb deb-src
URIs: $uris
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
EOF
export APT_CONFIG=$apt/apt.conf

src=$top/src
mkdir -p "$src"
step "apt-get update"
if ! ls "$apt"/lists/*Sources* >/dev/null 2>&1 || ! ls "$apt"/lists/*Packages* >/dev/null 2>&1; then
  apt-get update -q >>"$log" 2>&1 || fail "apt-get update"
fi
fetch() {   # NAME=VERSION: unpacked once into src/NAME-*
  local name=${1%%=*} version=${1#*=}
  local upstream=${version#*:}; upstream=${upstream%-*}
  if [ ! -d "$src/$name-$upstream" ]; then
    # Unpacked aside and moved in whole, so that an interrupted run leaves no half tree.
    step "apt-get source $1"
    rm -rf "$src/.fetch" && mkdir -p "$src/.fetch"
    (cd "$src/.fetch" && apt-get source -q "$1") >>"$log" 2>&1 || fail "apt-get source $1"
    mv "$src/.fetch/$name-$upstream" "$src/" >>"$log" 2>&1 || fail "unpacking $1"
    rm -rf "$src/.fetch"
  fi
  echo "$src/$name-$upstream"
}
jpeg_src=$(fetch "$JPEG")
freetype_src=$(fetch "$FREETYPE")
poppler_src=$(fetch "$POPPLER")
expat_src=$(fetch "$EXPAT")
minizip_src=$(fetch "$MINIZIP")
# poppler-data's source package is split over several tarballs that not every mirror
# serves; its binary package (architecture "all") holds the same files, ready to use.
poppler_data_src=$src/poppler-data
if [ ! -d "$poppler_data_src/usr/share/poppler" ]; then
  step "apt-get download $POPPLER_DATA"
  rm -rf "$poppler_data_src" "$src"/poppler-data_*.deb
  (cd "$src" && apt-get download -q "$POPPLER_DATA") >>"$log" 2>&1 || fail "apt-get download $POPPLER_DATA"
  dpkg-deb -x "$src"/poppler-data_*.deb "$poppler_data_src" >>"$log" 2>&1 || fail "unpacking poppler-data"
fi

# --- Toolchain: the project's compilers; find_* looks only in the mingw root and the prefix.
rm -rf "$prefix" "$top/work"
mkdir -p "$prefix" "$top/work"
toolchain=$top/toolchain.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
zlib=/usr/x86_64-w64-mingw32/lib/libz.a   # the static one, never libz.dll.a
jobs=$(nproc)

cmake_build() {   # NAME SOURCE_DIR [TARGET] -- cmake options...
  local name=$1 dir=$2 target=$3; shift 3
  step "configure $name"
  cmake -S "$dir" -B "$top/work/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >>"$log" 2>&1 || fail "configuring $name"
  step "build $name"
  cmake --build "$top/work/$name" -j "$jobs" ${target:+--target "$target"} >>"$log" 2>&1 || fail "building $name"
  step "install $name"
  cmake --install "$top/work/$name" >>"$log" 2>&1 || fail "installing $name"
}

cmake_build jpeg "$jpeg_src" "" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
  -DWITH_TURBOJPEG=OFF

cmake_build freetype "$freetype_src" "" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
  -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON \
  -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include

# Debian's patches test "#if XML_DTD == 1", so the switches must carry a value. The
# library's own tree is the expat folder of the source package.
expat_tree=$expat_src
[ -d "$expat_src/expat" ] && expat_tree=$expat_src/expat
sed -i -e 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' \
       -e 's/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' "$expat_tree/expat_config.h.cmake" >>"$log" 2>&1 ||
  fail "adjusting expat_config.h.cmake"
cmake_build expat "$expat_tree" "" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
  -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_PKGCONFIG=ON

# minizip has no build system of its own worth using here: compile its files and archive them.
step "build minizip"
mz=$top/work/minizip
mkdir -p "$mz" "$prefix/include/minizip"
for f in unzip ioapi iowin32 zip mztools; do
  x86_64-w64-mingw32-gcc-posix -O2 -c "$minizip_src/$f.c" -o "$mz/$f.o" \
    -I/usr/x86_64-w64-mingw32/include >>"$log" 2>&1 || fail "compiling minizip $f.c"
done
x86_64-w64-mingw32-ar rcs "$prefix/lib/libminizip.a" "$mz"/*.o >>"$log" 2>&1 || fail "archiving minizip"
cp "$minizip_src"/{unzip,ioapi,iowin32,zip,mztools,crypt}.h "$prefix/include/minizip/"

cmake_build poppler "$poppler_src" "" -DENABLE_UNSTABLE_API_ABI_HEADERS=ON \
  -DENABLE_UTILS=OFF -DENABLE_BOOST=OFF -DENABLE_CPP=OFF -DENABLE_GLIB=OFF \
  -DENABLE_GOBJECT_INTROSPECTION=OFF -DENABLE_QT5=OFF -DENABLE_QT6=OFF -DENABLE_LIBCURL=OFF \
  -DENABLE_LIBOPENJPEG=none -DENABLE_CMS=none -DENABLE_DCTDECODER=libjpeg \
  -DFONT_CONFIGURATION=win32 -DRUN_GPERF_IF_PRESENT=OFF -DENABLE_GTK_DOC=OFF \
  -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF \
  -DBUILD_MANUAL_TESTS=OFF -DENABLE_NSS3=OFF -DENABLE_GPGME=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_NSS3=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_Cairo=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Gpgmepp=ON -DCMAKE_DISABLE_FIND_PACKAGE_LCMS2=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Fontconfig=ON \
  -DFREETYPE_LIBRARY="$prefix/lib/libfreetype.a" -DFREETYPE_INCLUDE_DIRS="$prefix/include/freetype2" \
  -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include" \
  -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include

# poppler-data: the encoding files, laid out as poppler looks for them in its data folder.
step "poppler-data"
mkdir -p "$prefix/share/poppler"
for d in cMap cidToUnicode nameToUnicode unicodeMap; do
  if [ -d "$poppler_data_src/usr/share/poppler/$d" ]; then
    cp -r "$poppler_data_src/usr/share/poppler/$d" "$prefix/share/poppler/"
  fi
done

# The notices of every library the DLL contains, for the build output.
step "notices"
notices=$prefix/share/notices
mkdir -p "$notices"
cp "$poppler_src/COPYING" "$notices/GPL-2.txt"   # the license of TextorCv.dll as a whole
cp "$jpeg_src/debian/copyright" "$notices/libjpeg-turbo.copyright"
cp "$freetype_src/debian/copyright" "$notices/freetype.copyright"
cp "$poppler_src/debian/copyright" "$notices/poppler.copyright"
cp "$expat_src/debian/copyright" "$notices/expat.copyright"
cp "$minizip_src/debian/copyright" "$notices/minizip.copyright"
cp "$poppler_data_src/usr/share/doc/poppler-data/copyright" "$notices/poppler-data.copyright"
for f in /usr/share/doc/libz-mingw-w64-dev/copyright /usr/share/doc/libz-mingw-w64/copyright; do
  if [ -f "$f" ]; then cp "$f" "$notices/zlib.copyright"; break; fi
done
for pair in "libjpeg-turbo=$JPEG" "freetype=$FREETYPE" "poppler=$POPPLER" "expat=$EXPAT" \
            "minizip=$MINIZIP" "poppler-data=$POPPLER_DATA"; do
  echo "${pair#*=}"
done >"$notices/versions.txt"

echo "$recipe" >"$stamp"
echo "third_party: done in $(( $(date +%s) - started )) s" | tee -a "$log"
