#!/usr/bin/env bash
# Builds small outside projects against the Targa library, as its users do,
# each in a scratch folder of its own. The exit status is the verdict.
#
#   package_test.sh installed SOURCE BUILD SCRATCH
#     installs BUILD (a build of the whole project) into a scratch prefix,
#     checks what the install tree holds, and builds and runs the consumer
#     project against it with find_package.
#   package_test.sh shared SOURCE SCRATCH
#     builds the library alone with BUILD_SHARED_LIBS=ON, installs it and
#     builds and runs the consumer against it, which must link the shared
#     library.
#   package_test.sh subproject SOURCE SCRATCH [fetchcontent]
#     configures the subproject check, which takes SOURCE in with
#     add_subdirectory (or FetchContent), then builds and runs its consumer.
#
# Environment: CMAKE (the cmake program), CXX_COMPILER, GENERATOR.
set -euo pipefail

mode=$1
source_dir=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cmake=${CMAKE:-cmake}
configure=("$cmake" -G "${GENERATOR:-Unix Makefiles}" -DCMAKE_CXX_COMPILER="${CXX_COMPILER:-c++}")
input="$source_dir/data/leaves.tga"

fail() {
  echo "package_test: $*" >&2
  exit 1
}

fresh() {
  rm -rf "$1"
  mkdir -p "$1"
}

# Builds the consumer against the package installed in prefix $1, into $2,
# and runs it.
build_consumer() {
  local prefix=$1 build=$2
  "${configure[@]}" -S "$here/consumer" -B "$build" -DCMAKE_PREFIX_PATH="$prefix"
  "$cmake" --build "$build" -j 2
  mkdir -p "$build/out"
  "$build/consumer" "$input" "$build/out"
}

# The files an install must hold, and the ones it must not.
check_install_tree() {
  local prefix=$1
  echo "== install tree of $prefix"
  (cd "$prefix" && find . | sort)
  local libdir
  libdir=$(cd "$prefix" && dirname "$(find . -path '*/cmake/targa_image/targa_image-config.cmake')")
  libdir=${libdir%/cmake/targa_image}
  [ -n "$libdir" ] || fail "no targa_image-config.cmake was installed"
  for file in targa_image-config.cmake targa_image-config-version.cmake targa_image-targets.cmake; do
    [ -f "$prefix/$libdir/cmake/targa_image/$file" ] || fail "$file was not installed"
  done
  for header in targa_image.h targa_header.h targa_reason.h targa_writer.h targa_packets.h buffer.h; do
    [ -f "$prefix/include/targa/$header" ] || fail "include/targa/$header was not installed"
  done
  if [ -f "$source_dir/tools/tgacheck.cpp" ]; then
    [ -x "$prefix/bin/tgacheck" ] || fail "bin/tgacheck was not installed"
  fi
  # The demo reads its textures from the folder it starts in and is not
  # installed, nor are its libraries, the texture maker or any test.
  local unwanted
  unwanted=$(cd "$prefix" && find . \( -name '*fog_alpha_demo*' -o -name '*scene*' -o -name '*demo_*' \
    -o -name 'make_textures*' -o -name '*_test*' -o -name '*bench*' -o -name '*.tga' \) -print)
  [ -z "$unwanted" ] || fail "installed, but not part of the library: $unwanted"
}

case $mode in
  installed)
    build_dir=$3
    scratch=$4
    fresh "$scratch"
    "$cmake" --install "$build_dir" --prefix "$scratch/prefix"
    check_install_tree "$scratch/prefix"
    find "$scratch/prefix" -name 'libtarga_image.a' | grep -q . || fail "no static libtarga_image.a was installed"
    build_consumer "$scratch/prefix" "$scratch/consumer"
    ;;
  shared)
    scratch=$3
    fresh "$scratch"
    # The library and the tools only: the parts that install.
    "${configure[@]}" -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_SHARED_LIBS=ON -DTARGA_BUILD_DEMO=OFF -DTARGA_BUILD_TESTS=OFF -DTARGA_BUILD_BENCH=OFF -DTARGA_BUILD_TOOLS=ON
    "$cmake" --build "$scratch/build" -j 2
    "$cmake" --install "$scratch/build" --prefix "$scratch/prefix"
    check_install_tree "$scratch/prefix"
    library=$(find "$scratch/prefix" -name 'libtarga_image.so.*.*' | head -n 1)
    [ -n "$library" ] || fail "no shared libtarga_image.so was installed"
    [ -z "$(find "$scratch/prefix" -name 'libtarga_image.a')" ] || fail "a static library was installed as well"
    build_consumer "$scratch/prefix" "$scratch/consumer"
    needed=$(readelf -d "$scratch/consumer/consumer" | grep NEEDED || true)
    grep -q 'libtarga_image\.so' <<<"$needed" || fail "the consumer does not link the shared library: $needed"
    if [ -x "$scratch/prefix/bin/tgacheck" ]; then
      ! ldd "$scratch/prefix/bin/tgacheck" | grep -q 'not found' || fail "the installed tgacheck cannot find its libraries"
    fi
    ;;
  subproject)
    scratch=$3
    fresh "$scratch"
    extra=()
    [ "${4:-}" = fetchcontent ] && extra=(-DTARGA_FETCHCONTENT=ON)
    "${configure[@]}" -S "$here/subproject" -B "$scratch/build" -DTARGA_SOURCE_DIR="$source_dir" "${extra[@]}"
    "$cmake" --build "$scratch/build" -j 2
    mkdir -p "$scratch/out"
    "$scratch/build/consumer" "$input" "$scratch/out"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "package_test: $mode passed"
