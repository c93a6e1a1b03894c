#!/usr/bin/env bash
# One step of the Windows dependency build: `recipes.sh STEP`, run by deps.mk, which orders the
# steps. Each library is built from its Debian source package, statically, into $PREFIX.
# Environment: ROOT (the checkout), WORK (sources, build folders, logs), PREFIX, JOBS.
set -euo pipefail

host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export STRIP=$host-strip WINDRES=$host-windres RC=$host-windres
export PKG_CONFIG=pkgconf PKG_CONFIG_PATH=
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:$PREFIX/lib/gstreamer-1.0/pkgconfig"
build_root="$WORK/build"
# -O2 without debug information, as Debian builds these libraries: -O3 (the release default of
# meson and CMake) compiles longer for nothing the program measures, and autotools' default -g only
# makes the archives larger.
release_flags="-O2 -DNDEBUG"

# The unpacked source folder of a Debian source package.
source_of() {
  local dirs=("$WORK/src/$1"/*/)
  echo "${dirs[0]%/}"
}

fresh_build_dir() {
  rm -rf "$build_root/$1"
  mkdir -p "$build_root/$1"
  echo "$build_root/$1"
}

meson_step() {
  local name=$1 package=$2
  shift 2
  local dir
  dir="$(fresh_build_dir "$name")"
  meson setup "$dir" "$(source_of "$package")" --cross-file "$WORK/cross.ini" --prefix "$PREFIX" \
    --libdir lib -Doptimization=2 -Ddebug=false -Ddefault_library=static --wrap-mode nodownload "$@"
  # The static libraries alone (with the files they are generated from), and what builds against
  # them: headers and package files. The projects' tools, helpers and fuzzers are never run.
  local libraries
  mapfile -t libraries < <(meson introspect "$dir" --targets | python3 -c '
import json, os, sys
for target in json.load(sys.stdin):
    if target["type"] == "static library":
        for file in target["filename"]:
            print(os.path.relpath(file, sys.argv[1]))' "$dir")
  ninja -C "$dir" -j "$JOBS" "${libraries[@]}"
  meson install -C "$dir" --no-rebuild --tags devel
}

cmake_step() {
  local name=$1 source=$2
  shift 2
  local dir
  dir="$(fresh_build_dir "$name")"
  cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/windows-toolchain.cmake" \
    -DCVX_WINDOWS_DEPS="$PREFIX" -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$release_flags" \
    -DCMAKE_CXX_FLAGS_RELEASE="$release_flags" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$dir" -j "$JOBS"
  cmake --install "$dir"
}

autotools_step() {
  local name=$1 package=$2
  shift 2
  local dir
  dir="$(fresh_build_dir "$name")"
  cd "$dir"
  "$(source_of "$package")/configure" --host=$host --prefix="$PREFIX" --libdir="$PREFIX/lib" \
    --enable-static --disable-shared CFLAGS="-O2" "$@"
  make -j "$JOBS"
  make install
}

# Appends a flag to one field of an installed .pc file when it is missing there.
pc_add() {
  local file=$1 field=$2 flag=$3
  grep -q "^$field:.*$flag" "$file" || sed -i "s|^$field:|$field: $flag|" "$file"
}

step_fetch() {
  local package=$1 pin
  pin="$(grep -v '^#' "$ROOT/scripts/windows/sources.txt" | grep "^$package=")"
  rm -rf "$WORK/src/$package"
  mkdir -p "$WORK/src/$package"
  cd "$WORK/src/$package"
  # shellcheck source=apt-private.sh
  source "$ROOT/scripts/windows/apt-private.sh"
  if ! apt_private source "$pin"; then
    echo "windows-deps: $pin is not in the mirror's bookworm pool any more; it offers:" >&2
    apt-cache -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
      -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" showsrc "$package" |
      grep '^Version:' >&2 || true
    return 1
  fi
  # Only the unpacked tree is needed.
  find . -maxdepth 1 -type f -delete
}

step_intl() {
  local dir
  dir="$(fresh_build_dir intl)"
  $CC -O2 -c "$ROOT/scripts/windows/libintl/intl.c" -o "$dir/intl.o"
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  $AR rcs "$PREFIX/lib/libintl.a" "$dir/intl.o"
  cp "$ROOT/scripts/windows/libintl/libintl.h" "$PREFIX/include/"
}

step_zlib() {
  local dir
  dir="$(fresh_build_dir zlib)"
  cp -a "$(source_of zlib)/." "$dir/"
  cd "$dir"
  CHOST=$host ./configure --static --prefix="$PREFIX" --libdir="$PREFIX/lib"
  make -j "$JOBS" libz.a
  make install
}

step_libffi() {
  autotools_step libffi libffi --disable-docs --disable-multi-os-directory
  # Debian's libffi.pc names the library without its folder.
  pc_add "$PREFIX/lib/pkgconfig/libffi.pc" Libs '-L${libdir}'
}

step_pcre2() {
  cmake_step pcre2 "$(source_of pcre2)" -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF
}

step_opus() {
  # No _FORTIFY_SOURCE: its checks would need libssp in every executable.
  autotools_step opus opus --disable-doc --disable-extra-programs --disable-stack-protector \
    CPPFLAGS=-D_FORTIFY_SOURCE=0
}

step_openssl() {
  # What neither TLS, DTLS with SRTP, nor the certificates the program reads use: legacy and national
  # ciphers and hashes, binary curves, and the CMS, CMP, time-stamp, SRP and certificate
  # transparency protocols. DES and MD4 stay for curl's NTLM.
  local unused=(no-legacy no-aria no-bf no-blake2 no-camellia no-cast no-idea no-mdc2 no-rc2 no-rc4
    no-rmd160 no-seed no-sm2 no-sm3 no-sm4 no-whirlpool no-ocb no-siv no-siphash no-scrypt no-ec2m
    no-cms no-cmp no-ts no-srp no-ct no-gost no-ssl-trace)
  local dir
  dir="$(fresh_build_dir openssl)"
  cp -a "$(source_of openssl)/." "$dir/"
  cd "$dir"
  # The compiler comes from CC; the prefix names the binutils. The configuration folder is compiled
  # into the program and read at start: a protected Windows folder, never one a user can create
  # (nor the build machine's path). Configure, running on Linux, takes "C:/…" for a relative path
  # and puts the prefix before it, so the folder is given to make as well.
  local ssl_dir="C:/Program Files/Common Files/SSL"
  CC=gcc-posix AR=ar RANLIB=ranlib RC=windres ./Configure mingw64 --cross-compile-prefix=$host- \
    --prefix="$PREFIX" --libdir=lib --openssldir="$ssl_dir" no-shared \
    no-tests no-module no-engine no-dso "${unused[@]}"
  make -j "$JOBS" OPENSSLDIR="$ssl_dir" build_libs
  make OPENSSLDIR="$ssl_dir" install_dev
}

step_glib() {
  meson_step glib glib2.0 -Dnls=disabled -Dtests=false -Dinstalled_tests=false -Dman=false \
    -Dgtk_doc=false -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dlibelf=disabled \
    -Dsysprof=disabled -Ddtrace=false -Dsystemtap=false
}

step_gstreamer() {
  meson_step gstreamer gstreamer1.0 -Dauto_features=disabled -Dregistry=false -Dgst_parse=false \
    -Dtools=disabled -Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled \
    -Dintrospection=disabled -Dnls=disabled -Dlibunwind=disabled -Dlibdw=disabled \
    -Ddbghelp=disabled -Ddoc=disabled
  # Its .pc lacks the static define that gstreamer-base's has: without it the plugins compile
  # their calls into the core as DLL imports.
  pc_add "$PREFIX/lib/pkgconfig/gstreamer-1.0.pc" Cflags -DGST_STATIC_COMPILATION
}

step_gst_base() {
  meson_step gst-base gst-plugins-base1.0 -Dauto_features=disabled -Dapp=enabled -Dopus=enabled \
    -Dgl=disabled -Dorc=disabled -Dtools=disabled -Dtests=disabled -Dexamples=disabled \
    -Dintrospection=disabled -Dnls=disabled -Ddoc=disabled
}

step_gst_good() {
  meson_step gst-good gst-plugins-good1.0 -Dauto_features=disabled -Drtp=enabled \
    -Drtpmanager=enabled -Dtests=disabled -Dexamples=disabled -Dnls=disabled -Ddoc=disabled \
    -Dorc=disabled
}

step_libsrtp2() {
  meson_step libsrtp2 libsrtp2 -Dcrypto-library=openssl -Dcrypto-library-kdf=disabled \
    -Dtests=disabled -Ddoc=disabled
}

step_libnice() {
  meson_step libnice libnice -Dgstreamer=enabled -Dcrypto-library=openssl -Dgupnp=disabled \
    -Dexamples=disabled -Dtests=disabled -Dintrospection=disabled -Dgtk_doc=disabled
}

step_gst_bad() {
  meson_step gst-bad gst-plugins-bad1.0 -Dauto_features=disabled -Dwebrtc=enabled -Ddtls=enabled \
    -Dsrtp=enabled -Dsctp=enabled -Dsctp-internal-usrsctp=enabled -Dvideoparsers=enabled \
    -Dtests=disabled -Dexamples=disabled -Dintrospection=disabled -Dnls=disabled \
    -Ddoc=disabled -Dorc=disabled
}

step_curl() {
  # HTTP and HTTPS only: the program's requests allow no other protocol.
  cmake_step curl "$(source_of curl)" -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_OPENSSL=ON \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON
}

step_freetype() {
  cmake_step freetype "$(source_of freetype)" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
}

step_glfw() {
  cmake_step glfw "$(source_of glfw3)" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF \
    -DGLFW_BUILD_DOCS=OFF
}

step_fmt() {
  cmake_step fmt "$(source_of fmtlib)" -DFMT_DOC=OFF -DFMT_TEST=OFF
}

step_googletest() {
  cmake_step googletest "$(source_of googletest)" -Dgtest_disable_pthreads=OFF
}

step="$1"
shift
"step_${step//-/_}" "$@"
