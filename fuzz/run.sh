#!/usr/bin/env bash
# Builds one of the device fuzz targets with clang in the fuzzing build (its own build dir, the
# whole tree instrumented) and fuzzes it on one core, starting from its committed corpus; new
# inputs go to the build dir, crashes to its artifacts folder.
# Usage: fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]     (default 600 seconds)
#   TARGET: setting_file_fuzzer, packet_stream_fuzzer, register_list_fuzzer, user_request_fuzzer,
#           registry_size_fuzzer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CAM_FUZZ_BUILD_DIR:-$root/build/fuzz}
target=${1:?usage: fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-600}
shift $(($# > 1 ? 2 : 1))
case $target in
  setting_file_fuzzer) folder=setting_file ;;
  packet_stream_fuzzer) folder=packet_stream ;;
  register_list_fuzzer) folder=register_lists ;;
  user_request_fuzzer) folder=user_requests ;;
  registry_size_fuzzer) folder=registry_sizes ;;
  *) echo "unknown target '$target'" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAM_BUILD_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCAM_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --target "$target" -j2
mkdir -p "$build/$folder-corpus" "$build/$folder-artifacts"
# The targets keep one started device across inputs, whose registry hive and request log grow as
# inputs come; libFuzzer's leak check would then scan the whole heap after nearly every input. The
# driver's own leaks are what matter, and every target checks the pool itself after each input.
exec nice -n 19 "$build/fuzz/$folder/$target" -max_total_time="$seconds" -max_len=8192 \
  -detect_leaks=0 \
  -rss_limit_mb=4096 -artifact_prefix="$build/$folder-artifacts/" -print_final_stats=1 "$@" \
  "$build/$folder-corpus" "$root/fuzz/$folder/corpus"
