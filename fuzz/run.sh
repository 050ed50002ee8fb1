#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ (the CMake build uses g++) and,
# for "smoke", runs each one for a bounded time on a copy of its seed corpus.
#
#   fuzz/run.sh build OUT_DIR
#   fuzz/run.sh smoke OUT_DIR [SECONDS_PER_TARGET]
#
# A longer campaign runs a built target directly, for instance
#   cd LOG_DIR && OUT_DIR/run_program_fuzzer -jobs=8 -workers=8 -runs=1300000 \
#     -dict=fuzz/run_program.dict WORK_DIR fuzz/corpus/run_program
# Exits 77 (skipped) when there is no clang++.
set -euo pipefail

mode=${1:?usage: run.sh build|smoke OUT_DIR [SECONDS]}
out=$(mkdir -p "${2:?usage: run.sh build|smoke OUT_DIR [SECONDS]}" && cd "$2" && pwd)
seconds=${3:-15}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  echo "fuzzing skipped: no clang++ on this machine"
  exit 77
fi

targets=(read_number round_to_int32 run_program)
sanitize=("-fsanitize=address,undefined" -fno-sanitize-recover=all -fno-omit-frame-pointer)
common=(-std=c++20 -O1 -g "${sanitize[@]}" -isystem "$root/tools/clang14" -I "$root/src" -I "$root/tests")
strict=(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror)

# The program's core as the run target needs it; the platform layer and main stay out.
mapfile -t sources < <(ls "$root"/src/cli/*.cpp "$root"/src/tape/*.cpp "$root"/src/console/*.cpp \
  "$root"/src/conversions/*.cpp "$root"/src/common/*.cpp \
  "$root"/tests/support/memory_file_system.cpp)
rm -rf "$out/objects" && mkdir -p "$out/objects"
# Waits for every background job; fails when one of them failed.
wait_all() {
  local failed=0
  for job in $(jobs -p); do
    wait "$job" || failed=1
  done
  return "$failed"
}

objects=()
for source in "${sources[@]}"; do
  relative=${source#"$root"/}
  object="$out/objects/${relative//\//_}.o"
  objects+=("$object")
  "$cxx" "${common[@]}" -fsanitize=fuzzer-no-link -Wall -Wextra -c "$source" -o "$object" &
done
wait_all

# The checks themselves carry no coverage instrumentation: the fuzzer steers by
# the program's code alone.
for target in "${targets[@]}"; do
  "$cxx" "${common[@]}" "${strict[@]}" -c "$here/${target}_fuzzer.cpp" \
    -o "$out/objects/${target}_fuzzer.o" &
done
wait_all
for target in "${targets[@]}"; do
  "$cxx" "${common[@]}" -fsanitize=fuzzer "$out/objects/${target}_fuzzer.o" "${objects[@]}" \
    -o "$out/${target}_fuzzer" &
done
wait_all

[ "$mode" = build ] && exit 0

for target in "${targets[@]}"; do
  work="$out/work/$target"
  rm -rf "$work" && mkdir -p "$work" "$out/artifacts"
  dict=()
  [ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
  echo "== $target: ${seconds}s"
  # libFuzzer reports a finding with 77 unless told otherwise, and 77 means skipped here.
  "$out/${target}_fuzzer" -max_total_time="$seconds" -timeout=20 -error_exitcode=1 \
    -timeout_exitcode=1 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "${dict[@]}" "$work" "$here/corpus/$target"
done
