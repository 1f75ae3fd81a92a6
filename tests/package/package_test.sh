#!/usr/bin/env bash
# Builds small outside projects against the Targa library, as its users do,
# each in a scratch folder of its own. The exit status is the verdict.
#
#   package_test.sh installed SOURCE BUILD SCRATCH
#     installs BUILD (a build of the whole project) into a scratch prefix,
#     checks what the install tree holds (installed_headers.txt lists its
#     headers), and builds and runs the consumer program against it with
#     find_package and with pkg-config, and the C interface's C99 test
#     program (tests/c_api/c_api_test.c) the same two ways, the pkg-config
#     one compiled and linked by the C compiler alone with --static.
#   package_test.sh shared SOURCE SCRATCH
#     builds the library alone with BUILD_SHARED_LIBS=ON, installs it,
#     checks the install tree and that the library exports the documented
#     API and nothing else (exported_symbols.txt), and builds and runs the
#     consumer and the C99 program against it with find_package and with
#     pkg-config; each must link the shared library.
#   package_test.sh subproject SOURCE SCRATCH [fetchcontent]
#     configures the subproject check, which takes SOURCE in with
#     add_subdirectory (or FetchContent), then builds and runs its consumer.
#   package_test.sh missing SOURCE SCRATCH
#     configures SOURCE with GoogleTest and stb hidden from the searches:
#     the configure must stop with one message that names both packages and
#     the switches that leave out the parts needing them.
#
# Installs are made into one folder and then moved to another before
# anything is built against them: both packages, CMake's and pkg-config's,
# work out where they lie from where they are found.
#
# Environment: CMAKE (the cmake program), CXX_COMPILER, C_COMPILER,
# GENERATOR, PKG_CONFIG (the pkg-config program).
set -euo pipefail

mode=$1
source_dir=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cmake=${CMAKE:-cmake}
cxx=${CXX_COMPILER:-c++}
cc=${C_COMPILER:-cc}
pkg_config=${PKG_CONFIG:-pkg-config}
configure=("$cmake" -G "${GENERATOR:-Unix Makefiles}" -DCMAKE_CXX_COMPILER="$cxx")
input="$source_dir/data/leaves.tga"
c_program="$source_dir/tests/c_api/c_api_test.c"

fail() {
  echo "package_test: $*" >&2
  exit 1
}

fresh() {
  rm -rf "$1"
  mkdir -p "$1"
}

# The lines of list $1, without comments and blank lines, sorted, each once.
listed() {
  grep -v -E '^[[:space:]]*(#|$)' "$1" | sed -E 's/^[[:space:]]+|[[:space:]]+$//g' | LC_ALL=C sort -u
}

# Installs build $1 into a staging folder under scratch $2, then moves it
# to $2/prefix.
install_moved() {
  local build=$1 scratch=$2
  "$cmake" --install "$build" --prefix "$scratch/staging"
  mv "$scratch/staging" "$scratch/prefix"
  echo "== installed into $scratch/staging, moved to $scratch/prefix"
}

# The library folder of the install in prefix $1, relative to it (lib,
# lib64, lib/x86_64-linux-gnu, ...): where the CMake package lies.
library_dir() {
  local config
  config=$(cd "$1" && find . -path '*/cmake/targa_image/targa_image-config.cmake' | head -n 1)
  [ -n "$config" ] || fail "no targa_image-config.cmake was installed"
  config=${config#./}
  echo "${config%/cmake/targa_image/targa_image-config.cmake}"
}

# Builds the consumer against the package installed in prefix $1, into $2,
# with find_package, and runs it.
build_consumer() {
  local prefix=$1 build=$2
  "${configure[@]}" -S "$here/consumer" -B "$build" -DCMAKE_PREFIX_PATH="$prefix"
  "$cmake" --build "$build" -j 2
  mkdir -p "$build/out"
  "$build/consumer" "$input" "$build/out"
}

# Builds the consumer against the package installed in prefix $1, into $2,
# with nothing but the compiler and what pkg-config says, and runs it with
# the install's library folder on the loader's path.
build_pkgconfig_consumer() {
  local prefix=$1 build=$2
  local libdir pcdir found version
  libdir=$(library_dir "$prefix")
  pcdir=$prefix/$libdir/pkgconfig
  command -v "$pkg_config" >/dev/null || fail "$pkg_config is not installed (Debian's pkgconf)"
  local pc=(env PKG_CONFIG_PATH="$pcdir" "$pkg_config")
  found=$("${pc[@]}" --variable=pcfiledir targa_image) || fail "pkg-config finds no targa_image in $pcdir"
  [ "$(realpath "$found")" = "$(realpath "$pcdir")" ] || fail "pkg-config took targa_image from $found, not from $pcdir"
  version=$("${pc[@]}" --modversion targa_image)
  local flags
  read -r -a flags <<<"$("${pc[@]}" --cflags --libs targa_loader)"
  echo "== pkg-config: targa_image $version: ${flags[*]}"
  fresh "$build"
  mkdir -p "$build/out"
  "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -DTARGA_EXPECTED_VERSION="\"$version\"" \
    "$here/consumer/consumer.cpp" "${flags[@]}" -o "$build/consumer"
  LD_LIBRARY_PATH="$prefix/$libdir" "$build/consumer" "$input" "$build/out"
}

# Builds the C99 program against the package installed in prefix $1, into
# $2, with find_package, and runs it.
build_c_consumer() {
  local prefix=$1 build=$2
  "${configure[@]}" -DCMAKE_C_COMPILER="$cc" -S "$here/c_consumer" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DC_API_TEST_SOURCE="$c_program"
  "$cmake" --build "$build" -j 2
  mkdir -p "$build/out"
  "$build/c_consumer" "$input" "$build/out"
}

# Builds the C99 program against the package installed in prefix $1, into
# $2, with nothing but the C compiler and what pkg-config says, and runs it
# with the install's library folder on the loader's path. With "static" as
# $3 the libraries are pkg-config's --static ones, whose Libs.private bring
# the C++ runtime that the static library's C++ needs.
build_pkgconfig_c_consumer() {
  local prefix=$1 build=$2 link=${3:-}
  local libdir flags
  libdir=$(library_dir "$prefix")
  local pc=(env PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" "$pkg_config")
  fresh "$build"
  mkdir -p "$build/out"
  read -r -a flags <<<"$("${pc[@]}" --cflags targa_image)"
  "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "${flags[@]}" -c "$c_program" -o "$build/c_consumer.o"
  if [ "$link" = static ]; then
    read -r -a flags <<<"$("${pc[@]}" --static --libs targa_image)"
  else
    read -r -a flags <<<"$("${pc[@]}" --libs targa_image)"
  fi
  echo "== pkg-config ${link:+--$link }--libs: ${flags[*]}"
  "$cc" "$build/c_consumer.o" "${flags[@]}" -o "$build/c_consumer"
  LD_LIBRARY_PATH="$prefix/$libdir" "$build/c_consumer" "$input" "$build/out"
}

# The files an install must hold, and the ones it must not.
check_install_tree() {
  local prefix=$1
  echo "== install tree of $prefix"
  (cd "$prefix" && find . | LC_ALL=C sort)
  local libdir
  libdir=$(library_dir "$prefix")
  for file in targa_image-config.cmake targa_image-config-version.cmake targa_image-targets.cmake; do
    [ -f "$prefix/$libdir/cmake/targa_image/$file" ] || fail "$file was not installed"
  done
  [ -f "$prefix/$libdir/pkgconfig/targa_image.pc" ] || fail "$libdir/pkgconfig/targa_image.pc was not installed"

  # The headers: those of installed_headers.txt and nothing else.
  local expected actual
  expected=$(listed "$here/installed_headers.txt")
  [ -d "$prefix/include" ] || fail "no include folder was installed"
  actual=$(cd "$prefix/include" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$actual" != "$expected" ]; then
    fail "the installed headers differ from the public ones; -expected +installed:
$(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</-/; s/^>/+/')"
  fi
  # No internal header anywhere else either: those of the pipeline's stages
  # beside the sources, and those of the names the library's headers had
  # before <targa/...>. An internal header may share its name with a public
  # one (image/encoder.h beside targa/encoder.h): only the public one's own
  # path under include/ is its.
  local internal=() name
  for name in "$source_dir"/image/*.h "$source_dir"/image/*/*.h; do
    internal+=("$(basename "$name")")
  done
  [ "${#internal[@]}" -gt 1 ] || fail "no internal headers found in $source_dir/image"
  internal+=(buffer.h reason.h targa_image.h targa_header.h targa_writer.h targa_reason.h targa_version.h)
  local found_internal=()
  for name in "${internal[@]}"; do
    while IFS= read -r path; do
      grep -qxF "${path#./include/}" <<<"$expected" || found_internal+=("$path")
    done < <(cd "$prefix" && find . -name "$name")
  done
  [ "${#found_internal[@]}" -eq 0 ] || fail "internal headers were installed: ${found_internal[*]}"

  # The tools link the library statically: they need no libtarga_image.so
  # and carry no run path.
  local tool
  for tool in tgacheck tgaconvert; do
    [ -f "$source_dir/tools/$tool.cpp" ] || continue
    [ -x "$prefix/bin/$tool" ] || fail "bin/$tool was not installed"
    local dynamic
    dynamic=$(readelf -d "$prefix/bin/$tool")
    grep -q '(NEEDED)' <<<"$dynamic" || fail "readelf shows no libraries needed by bin/$tool: $dynamic"
    if grep -E '\((RUNPATH|RPATH)\)' <<<"$dynamic"; then
      fail "the installed bin/$tool has a run path"
    fi
    if grep '(NEEDED)' <<<"$dynamic" | grep 'libtarga_image'; then
      fail "the installed bin/$tool needs the shared library instead of holding the library itself"
    fi
  done
  # The demo reads its textures from the folder it starts in and is not
  # installed, nor are its libraries, the texture maker or any test.
  local unwanted
  unwanted=$(cd "$prefix" && find . \( -name '*fog_alpha_demo*' -o -name '*scene*' -o -name '*demo_*' \
    -o -name 'make_textures*' -o -name '*_test*' -o -name '*bench*' -o -name '*.tga' \) -print)
  [ -z "$unwanted" ] || fail "installed, but not part of the library: $unwanted"
}

# The names that shared library $1 exports, demangled, without parameter
# lists or trailing qualifiers, one a line, sorted, each once.
exported_names() {
  nm -D --defined-only -C "$1" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //' | awk '
    # Takes the parameter list off a function, found by its parentheses
    # from the end (templates and operator() keep theirs).
    function name_of(symbol,   bare, i, c, depth) {
      bare = symbol
      while (sub(/ (const|volatile|&|&&)$/, "", bare)) {}
      if (substr(bare, length(bare)) != ")") return symbol
      depth = 0
      for (i = length(bare); i > 0; i--) {
        c = substr(bare, i, 1)
        if (c == ")") depth++
        else if (c == "(" && --depth == 0) return substr(bare, 1, i - 1)
      }
      return symbol
    }
    { print name_of($0) }' | LC_ALL=C sort -u
}

# Shared library $1 exports every name of exported_symbols.txt and no other.
check_exports() {
  local library=$1 allowed exported unexpected missing
  allowed=$(listed "$here/exported_symbols.txt")
  exported=$(exported_names "$library")
  echo "== exported by $library"
  echo "$exported"
  unexpected=$(LC_ALL=C comm -13 <(echo "$allowed") <(echo "$exported"))
  missing=$(LC_ALL=C comm -23 <(echo "$allowed") <(echo "$exported"))
  [ -z "$unexpected" ] || fail "exported, but not in the documented API (tests/package/exported_symbols.txt):
$unexpected"
  [ -z "$missing" ] || fail "in the documented API (tests/package/exported_symbols.txt), but not exported:
$missing"
}

# Program $1 needs the shared library, and the loader, with the library
# path $2, finds it in the install under prefix $3.
check_links_shared() {
  local program=$1 path=$2 prefix=$3 needed resolved
  needed=$(readelf -d "$program" | grep '(NEEDED)' || true)
  grep -q 'libtarga_image\.so' <<<"$needed" || fail "$program does not link the shared library: $needed"
  resolved=$(LD_LIBRARY_PATH="$path" ldd "$program" | grep 'libtarga_image\.so' || true)
  grep -qF "$(realpath "$prefix")/" <<<"$resolved" || fail "$program loads libtarga_image from elsewhere: $resolved"
}

case $mode in
  installed)
    build_dir=$3
    scratch=$4
    fresh "$scratch"
    install_moved "$build_dir" "$scratch"
    prefix=$scratch/prefix
    check_install_tree "$prefix"
    find "$prefix" -name 'libtarga_image.a' | grep -q . || fail "no static libtarga_image.a was installed"
    build_consumer "$prefix" "$scratch/consumer"
    build_pkgconfig_consumer "$prefix" "$scratch/pkgconfig_consumer"
    build_c_consumer "$prefix" "$scratch/c_consumer"
    build_pkgconfig_c_consumer "$prefix" "$scratch/pkgconfig_c_consumer" static
    # The C linker took the library itself, not a shared copy.
    if readelf -d "$scratch/pkgconfig_c_consumer/c_consumer" | grep '(NEEDED)' | grep 'libtarga_image'; then
      fail "the C program linked with pkg-config --static needs a shared libtarga_image"
    fi
    ;;
  shared)
    scratch=$3
    fresh "$scratch"
    # The library and the tools only: the parts that install.
    "${configure[@]}" -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_SHARED_LIBS=ON -DTARGA_BUILD_DEMO=OFF -DTARGA_BUILD_TESTS=OFF -DTARGA_BUILD_BENCH=OFF -DTARGA_BUILD_TOOLS=ON
    "$cmake" --build "$scratch/build" -j 2
    install_moved "$scratch/build" "$scratch"
    prefix=$scratch/prefix
    check_install_tree "$prefix"
    libdir=$(library_dir "$prefix")
    [ -z "$(find "$prefix" -name 'libtarga_image.a')" ] || fail "a static library was installed as well"
    # The library's file and soname carry the version of its header.
    version=$(sed -n -E 's/^#define TARGA_VERSION_STRING "([^"]*)".*/\1/p' "$prefix/include/targa/version.h")
    [ -n "$version" ] || fail "include/targa/version.h defines no TARGA_VERSION_STRING"
    library=$prefix/$libdir/libtarga_image.so.$version
    [ -f "$library" ] || fail "no $libdir/libtarga_image.so.$version was installed"
    soname=$(readelf -d "$library" | sed -n -E 's/.*\(SONAME\).*\[(.*)\]/\1/p')
    [ "$soname" = "libtarga_image.so.${version%%.*}" ] || fail "the library's soname is '$soname', not libtarga_image.so.${version%%.*}"
    check_exports "$library"
    build_consumer "$prefix" "$scratch/consumer"
    check_links_shared "$scratch/consumer/consumer" "" "$prefix"
    build_pkgconfig_consumer "$prefix" "$scratch/pkgconfig_consumer"
    check_links_shared "$scratch/pkgconfig_consumer/consumer" "$prefix/$libdir" "$prefix"
    build_c_consumer "$prefix" "$scratch/c_consumer"
    check_links_shared "$scratch/c_consumer/c_consumer" "" "$prefix"
    build_pkgconfig_c_consumer "$prefix" "$scratch/pkgconfig_c_consumer"
    check_links_shared "$scratch/pkgconfig_c_consumer/c_consumer" "$prefix/$libdir" "$prefix"
    for tool in tgacheck tgaconvert; do
      if [ -x "$prefix/bin/$tool" ]; then
        ! ldd "$prefix/bin/$tool" | grep -q 'not found' || fail "the installed $tool cannot find its libraries"
      fi
    done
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
  missing)
    scratch=$3
    fresh "$scratch"
    mkdir -p "$scratch/empty_root"
    # The tools and the tests want stb and GoogleTest; the demo and the
    # benchmarks are left out to keep the configure short. GoogleTest is
    # hidden from find_package, and stb from find_path by rooting every
    # header search in an empty folder, wherever stb is installed.
    parts=(-DTARGA_BUILD_DEMO=OFF -DTARGA_BUILD_BENCH=OFF -DTARGA_BUILD_TOOLS=ON -DTARGA_BUILD_TESTS=ON)
    hide_gtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
    hide_stb=(-DCMAKE_FIND_ROOT_PATH="$scratch/empty_root" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY)

    # Configures into $1 with the options after it, which must fail; the
    # output is left in $1.log.
    refused_configure() {
      local build=$1
      shift
      if "${configure[@]}" -S "$source_dir" -B "$build" "${parts[@]}" "$@" >"$build.log" 2>&1; then
        cat "$build.log"
        fail "the configure with $* succeeded"
      fi
      cat "$build.log"
      if [ -f "$build/Makefile" ] || [ -f "$build/build.ninja" ]; then
        fail "the configure with $* generated a build"
      fi
      local errors
      errors=$(grep -c 'CMake Error' "$build.log" || true)
      [ "$errors" -eq 1 ] || fail "the configure with $* gave $errors errors, not one message"
    }
    # Output $1 has a line naming package $2 and switch $3 together.
    names() {
      grep -F -- "$2" "$1" | grep -qF -- "-D$3=OFF"
    }

    refused_configure "$scratch/both" "${hide_gtest[@]}" "${hide_stb[@]}"
    names "$scratch/both.log" libgtest-dev TARGA_BUILD_TESTS || fail "the message does not name libgtest-dev with -DTARGA_BUILD_TESTS=OFF"
    names "$scratch/both.log" libstb-dev TARGA_BUILD_TOOLS || fail "the message does not name libstb-dev with -DTARGA_BUILD_TOOLS=OFF"

    # Each hidden alone is named alone: the message lists what is missing,
    # not every package it could.
    refused_configure "$scratch/gtest" "${hide_gtest[@]}"
    names "$scratch/gtest.log" libgtest-dev TARGA_BUILD_TESTS || fail "with GoogleTest hidden, libgtest-dev is not named"
    # (The closing line names every preset's needs, libstb-dev among them; only an
    # "install" entry says a package is missing.)
    ! grep -q 'install libstb-dev' "$scratch/gtest.log" || fail "with stb present, libstb-dev is named as missing"
    refused_configure "$scratch/stb" "${hide_stb[@]}"
    names "$scratch/stb.log" libstb-dev TARGA_BUILD_TOOLS || fail "with stb hidden, libstb-dev is not named"
    ! grep -q libgtest-dev "$scratch/stb.log" || fail "with GoogleTest present, libgtest-dev is named as missing"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "package_test: $mode passed"
