#!/usr/bin/env bash
# tools/check-deps on the finished build it runs in: it passes with install-deps' own list, and
# fails, naming the package, when a package the build needs is taken out of a copy of the list.
#
#   check-deps-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

src=${1:?usage: check-deps-test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: check-deps-test.sh SOURCE_DIR BUILD_DIR}
check=$src/tools/check-deps
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A copy of install-deps with one name taken out of its package list.
without() {
  local out=$tmp/install-deps-without-$1
  awk -v p="$1" '
    /^packages=\(/ { on = 1 }
    on { n = split($0, w, / +/); line = ""
         for (i = 1; i <= n; i++) if (w[i] != p) line = line (line == "" ? "" : " ") w[i]
         $0 = (substr($0, 1, 1) == " " ? "  " : "") line }
    on && /\)/ { on = 0 }
    { print }' "$src/tools/install-deps" > "$out"
  chmod +x "$out"
  local names
  names=$("$out" --list)
  if grep -qxF -- "$1" <<< "$names"; then
    echo "setup: $1 is still listed in the copy" >&2
    exit 2
  fi
  [ "$(wc -l <<< "$names")" -gt 5 ] || { echo "setup: the copy lists too little: $names" >&2; exit 2; }
  echo "$out"
}

# 1. The list as it is accounts for everything the build used.
if ! out=$("$check" "$build" 2>&1); then
  bad "check-deps fails with install-deps' own list:"
  echo "$out"
fi

# 2. A needed package taken out: the check fails and names it, with a file that shows why
#    (libcli11-dev and the cross C++ headers are header-only uses).
#    removed                          named in the failure      a file it names
cases=(
  "libstdc++-arm-none-eabi-newlib   libstdc++-arm-none-eabi-newlib  /usr/include/newlib/c++/"
  "libunicorn-dev                   libunicorn-dev                  /usr/include/unicorn/"
  "ninja-build                      ninja-build                     /usr/bin/ninja"
  "g++                              g++                             /usr/bin/c++"
  "libgtest-dev                     libgtest-dev                    /usr/include/gtest/"
  "libbenchmark-dev                 libbenchmark-dev                /usr/include/benchmark/"
  "cmake                            cmake                           /usr/bin/cmake"
  "libcli11-dev                     libcli11-dev                    /usr/include/CLI/"
)
for row in "${cases[@]}"; do
  read -r removed named file <<< "$row"
  list=$(without "$removed")
  if out=$("$check" --list-from "$list" "$build" 2>&1); then
    bad "without $removed, check-deps passes"
    continue
  fi
  grep -q 'FAILED' <<< "$out" || { bad "without $removed: no verdict:"; echo "$out"; continue; }
  # One line names the package (as the package used, or the listed one it came with) and a file.
  grep -F -- "$file" <<< "$out" | grep -E -- "(^check-deps: | )$(sed 's/[+.]/\\&/g' <<< "$named")([ ,;:]|$)" >/dev/null ||
    { bad "without $removed: $named and $file are not named on one line:"; echo "$out"; }
done

# 3. A package that a listed one depends on need not be listed itself.
list=$(without binutils-arm-none-eabi)
if ! out=$("$check" --list-from "$list" "$build" 2>&1); then
  bad "without binutils-arm-none-eabi (which gcc-arm-none-eabi depends on), check-deps fails:"
  echo "$out"
fi

# 4. A fixture build that runs a program from no package (installed by hand), the shell of the
#    base system and the cross compiler (and ctest, always): only the hand-installed program is reported.
mkdir -p "$tmp/opt/bin" "$tmp/fixture"
printf '#!/bin/sh\nexit 0\n' > "$tmp/opt/bin/handmade-tool"
chmod +x "$tmp/opt/bin/handmade-tool"
cat > "$tmp/fixture/build.ninja" <<EOF
rule step
  command = /bin/sh -c true && $tmp/opt/bin/handmade-tool && /usr/bin/arm-none-eabi-gcc --version > \$out
build out: step
EOF
printf '#!/bin/sh\necho cmake gcc-arm-none-eabi\n' > "$tmp/only-cross"
chmod +x "$tmp/only-cross"
if out=$("$check" --list-from "$tmp/only-cross" "$tmp/fixture" 2>&1); then
  bad "a program from no package passes"
else
  grep -q "handmade-tool belongs to no Debian package" <<< "$out" ||
    { bad "the hand-installed program is not named:"; echo "$out"; }
  [ "$(grep -c ' is used but \| belongs to no ' <<< "$out")" -eq 1 ] ||
    { bad "the base system's shell or the listed compiler is reported:"; echo "$out"; }
fi

[ "$failures" -eq 0 ] && echo "check-deps: all cases pass"
exit $((failures > 0))
