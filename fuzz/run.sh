#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the test build uses g++): the project's own CMake
# build, configured with VORLENKA_FUZZ in OUT_DIR. For "smoke", runs each one for a bounded time
# on a copy of its seed corpus.
#
#   fuzz/run.sh build OUT_DIR
#   fuzz/run.sh smoke OUT_DIR [SECONDS_PER_TARGET]
#
# Each smoke run prints its seed; FUZZ_SEED=N replays that run's choices (the same seed and
# corpus give the same inputs).
#
# A longer campaign runs a built target directly, for instance
#   cd LOG_DIR && OUT_DIR/run_program_fuzzer -jobs=8 -workers=8 -runs=1300000 \
#     -dict=fuzz/run_program.dict WORK_DIR fuzz/corpus/run_program
# Exits 77 (skipped) when there is no clang++ with <source_location> and libFuzzer; under CI=true
# it fails instead.
set -euo pipefail

mode=${1:?usage: run.sh build|smoke OUT_DIR [SECONDS]}
out=$(mkdir -p "${2:?usage: run.sh build|smoke OUT_DIR [SECONDS]}" && cd "$2" && pwd)
seconds=${3:-15}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

# The first clang++ that links a fuzzer using <source_location> (clang 15 on).
cxx=
for candidate in clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++; do
  command -v "$candidate" >/dev/null || continue
  if echo '#include <source_location>
      extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) {
        return std::source_location::current().line() > 0 ? 0 : 1; }' |
    "$candidate" -std=c++20 -fsanitize=fuzzer -x c++ - -o "$out/probe" >/dev/null 2>&1; then
    cxx=$(command -v "$candidate")
    break
  fi
done
rm -f "$out/probe"
if [ -z "$cxx" ]; then
  echo "SKIPPED: no clang++ with <source_location> and libFuzzer (Debian: clang-19, libclang-rt-19-dev)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

targets=(read_number round_to_int32 run_program described_tape)
cmake -S "$root" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE= \
  -DCMAKE_CXX_FLAGS="-O1 -g" -DVORLENKA_FUZZ=ON -DVORLENKA_SANITIZE=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$out" -j 4 --target "${targets[@]/%/_fuzzer}"

[ "$mode" = build ] && exit 0

for target in "${targets[@]}"; do
  work="$out/work/$target"
  rm -rf "$work" && mkdir -p "$work" "$out/artifacts"
  dict=()
  [ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
  # Never 0: libFuzzer takes a seed of 0 as "pick one".
  seed=${FUZZ_SEED:-$(((RANDOM << 15 | RANDOM) + 1))}
  echo "== $target: ${seconds}s, seed $seed (replay with FUZZ_SEED=$seed)"
  # libFuzzer reports a finding with 77 unless told otherwise, and 77 means skipped here.
  "$out/${target}_fuzzer" -seed="$seed" -max_total_time="$seconds" -timeout=20 -error_exitcode=1 \
    -timeout_exitcode=1 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "${dict[@]}" "$work" "$here/corpus/$target"
done
