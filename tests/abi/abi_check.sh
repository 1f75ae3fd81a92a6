#!/usr/bin/env bash
# Compares the ABI of the shared Targa library with the one recorded in
# targa_image.abi beside this script, so that a change which could break a
# program linked to an earlier build of the same SOVERSION fails the tests.
# The exit status is the verdict.
#
#   abi_check.sh [SCRATCH]
#     builds the library alone as a shared library with debug information
#     in SCRATCH (default: build/abi under the source tree), installs it
#     there, writes its ABI with abidw, restricted to the installed headers,
#     and compares it with the recorded one with abidiff. It fails when the
#     two SONAMEs differ, and on any change to a function or type that the
#     recorded ABI holds; functions added beside them pass, with a note,
#     and so do enumerators added to an enum.
#   abi_check.sh --update [SCRATCH]
#     builds and writes the ABI as above and records it in targa_image.abi.
#     It refuses to record a change that the check would fail while the
#     SONAME stays the same: such a change needs a new SOVERSION
#     (image/CMakeLists.txt), and the two are committed together.
#
# Environment: CMAKE (the cmake program), CXX_COMPILER, GENERATOR, ABIDW,
# ABIDIFF.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
baseline=$here/targa_image.abi
cmake=${CMAKE:-cmake}
cxx=${CXX_COMPILER:-c++}
abidw=${ABIDW:-abidw}
abidiff=${ABIDIFF:-abidiff}

fail() {
  echo "abi_check: $*" >&2
  exit 1
}

update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
case ${1:-} in
  -*) fail "usage: $0 [--update] [SCRATCH]" ;;
esac
[ $# -le 1 ] || fail "usage: $0 [--update] [SCRATCH]"
scratch=${1:-$source_dir/build/abi}

for tool in "$abidw" "$abidiff"; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (Debian's abigail-tools: scripts/install-deps test)"
done

# The library alone, shared, with debug information: abidw reads the types
# from it. Always built afresh, with the same build type, so that the ABI
# written here and the recorded one come from builds made the same way.
rm -rf "$scratch"
mkdir -p "$scratch"
"$cmake" -G "${GENERATOR:-Unix Makefiles}" -S "$source_dir" -B "$scratch/build" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
  -DTARGA_BUILD_DEMO=OFF -DTARGA_BUILD_TOOLS=OFF -DTARGA_BUILD_TESTS=OFF -DTARGA_BUILD_BENCH=OFF \
  -DTARGA_INSTALL=ON >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "the configure failed"; }
"$cmake" --build "$scratch/build" -j 2 >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "the build failed"; }
"$cmake" --install "$scratch/build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "the install failed"; }

# The library's own file, not one of its links.
library=$(find "$scratch/prefix" -name 'libtarga_image.so.*' -type f | head -n 1)
[ -n "$library" ] || fail "the install in $scratch/prefix holds no libtarga_image.so.*"
soname=$(readelf -d "$library" | sed -n -E 's/.*\(SONAME\).*\[(.*)\]/\1/p')
[ -n "$soname" ] || fail "$library has no SONAME"
include_dir=$scratch/prefix/include
[ -f "$include_dir/targa/version.h" ] || fail "no targa/version.h was installed in $include_dir"

# The ABI as the installed headers show it: types declared anywhere else are
# the library's internals and do not count. Locations and the build's own
# paths are left out, and the source files' paths made relative to the
# tree, so that the record is the same wherever it is made.
current=$scratch/targa_image.abi
"$abidw" --headers-dir "$include_dir" --drop-private-types --no-show-locs --no-corpus-path \
  --no-comp-dir-path --type-id-style hash "$library" >"$scratch/raw.abi" ||
  fail "abidw could not read $library"
sed "s|path='$source_dir/|path='|" "$scratch/raw.abi" >"$current"

# An ABI that names no function would compare equal to any other: every
# exported function must be there with its types, read from the debug
# information.
symbols=$(sed -n -E "s/.*<elf-symbol name='([^']*)' type='func-type'.*/\1/p" "$current" | LC_ALL=C sort -u)
[ -n "$symbols" ] || fail "abidw found no exported functions in $library"
# A function that the compiler made an alias of another (a constructor's
# complete and base forms, two members with the same code) is declared by
# its mangled name without a symbol of its own.
described=$(sed -n -E "s/.*<function-decl .*mangled-name='([^']*)'.*/\1/p" "$current" | LC_ALL=C sort -u)
# A symbol described under one of its aliases (a constructor's base form
# standing for its complete one) counts as described too.
aliased=$(sed -n -E "s/.*<elf-symbol name='([^']*)' .*alias='([^']*)'.*/\1 \2/p" "$current" |
  awk 'NR == FNR { seen[$1] = 1; next } ($1 in seen) { print $2 }' <(echo "$described") - | LC_ALL=C sort -u)
described=$(printf '%s\n%s\n' "$described" "$aliased" | LC_ALL=C sort -u)
undescribed=$(LC_ALL=C comm -23 <(echo "$symbols") <(echo "$described"))
[ -z "$undescribed" ] || fail "abidw found no declaration, from the debug information and the public headers, for these exported functions:
$undescribed"

# The SONAME that an ABI record was written for.
soname_of() {
  sed -n -E "1s/.*<abi-corpus [^>]*soname='([^']*)'.*/\1/p" "$1"
}

# Compares the recorded ABI with the current one, leaving the report in
# $scratch/$1.txt; $2... are abidiff's options. Its status is abidiff's, a
# bit field: 1 an error, 2 a usage error, 4 a change, 8 an incompatible
# change.
compare() {
  local report=$scratch/$1.txt
  shift
  local status=0
  "$abidiff" --suppressions "$source_dir/tests/abi/growable.suppr" "$@" "$baseline" "$current" >"$report" 2>&1 ||
    status=$?
  if [ $((status & 3)) -ne 0 ]; then
    cat "$report" >&2
    fail "abidiff could not compare $baseline with $current (status $status)"
  fi
  return "$status"
}

version_line="the SOVERSION in image/CMakeLists.txt (the major number of targa_version)"
regenerate="tests/abi/abi_check.sh --update (or cmake --build BUILD --target abi-baseline)"

if [ "$update" -eq 1 ]; then
  if [ -f "$baseline" ] && [ "$(soname_of "$baseline")" = "$soname" ]; then
    # Same SONAME: only functions added beside the recorded ones may go in.
    if ! compare changes --no-added-syms; then
      cat "$scratch/changes.txt"
      fail "not recorded: the ABI above changes what $soname already offers, and the SONAME is still $soname.
Raise $version_line, then run $regenerate again, and commit the two together."
    fi
  fi
  cp "$current" "$baseline"
  echo "abi_check: recorded the ABI of $soname in $baseline"
  exit 0
fi

[ -f "$baseline" ] || fail "there is no recorded ABI, $baseline: make it with $regenerate"
recorded=$(soname_of "$baseline")
[ -n "$recorded" ] || fail "$baseline names no SONAME"
if [ "$recorded" != "$soname" ]; then
  fail "the recorded ABI (tests/abi/targa_image.abi) is that of $recorded, but the library built is $soname.
The SOVERSION and the recorded ABI change together: after an incompatible change, raise $version_line
and run $regenerate, and commit both; if the ABI did not break, keep the SOVERSION at that of $recorded."
fi

# Any reported change to a function or type already recorded fails: a
# removed or changed function, and a public type of another size or layout
# (which abidiff reports as a change of the functions that use it, status
# 4, not always as an incompatible one, 8). Added functions are left out
# of this report, so they pass; so do enumerators added to an enum, which
# abidiff takes for harmless. Added functions are reported apart, as a
# note.
if ! compare changes --no-added-syms; then
  cat "$scratch/changes.txt"
  fail "the ABI of $soname differs from the recorded one (tests/abi/targa_image.abi), above.
A program built against the recorded library could break. Undo the change, or raise $version_line,
run $regenerate, and commit the two together."
fi
# The suppression of members added at a growable struct's end lets through
# a member added before others where the struct keeps its size (padding
# took it): the members after it move. So the report without it is read as
# well: beside members added at the end, no recorded member may move,
# change or go.
"$abidiff" --no-added-syms "$baseline" "$current" >"$scratch/unsuppressed.txt" 2>&1 || true
moved=$(grep -E "offset changed|data member deletion|data member changes?:|type of '[^']*' changed|name of '[^']*' changed" \
  "$scratch/unsuppressed.txt" || true)
if [ -n "$moved" ]; then
  cat "$scratch/unsuppressed.txt"
  fail "a struct that may only grow at its end changed inside (above): $moved
A program built against the recorded library could break. Add new members at the end only."
fi
if ! compare additions; then
  cat "$scratch/additions.txt"
  echo "abi_check: the additions above are compatible. Record them with $regenerate
(and raise the minor version), so that they are guarded too."
  echo "abi_check: the ABI of $soname keeps all of the recorded one"
  exit 0
fi
echo "abi_check: the ABI of $soname matches the recorded one"
