#!/usr/bin/env bash
# Builds images of the firmware in a configuration of its own, beside the build under test:
# BUILD_DIR/test-scratch/firmware-NAME, configured with the same toolchain file and the given
# cache entries. Tests running at once share it: one builds while the others wait (flock).
#
#   firmware-variant.sh SOURCE_DIR BUILD_DIR NAME "TARGET..." [-DVAR=VALUE...]
#
# Prints the variant's build folder.
set -euo pipefail

src=${1:?usage: firmware-variant.sh SOURCE_DIR BUILD_DIR NAME TARGETS [-DVAR=VALUE...]}
build=${2:?}
name=${3:?}
targets=${4:?}
shift 4
dir=$build/test-scratch/firmware-$name
mkdir -p "$build/test-scratch"
log=$dir.log
(
  flock 9
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$src/firmware" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  fi
  # shellcheck disable=SC2086  # one argument per target
  cmake --build "$dir" -j "${JOBS:-4}" --target $targets >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
) 9>"$dir.lock"
echo "$dir"
