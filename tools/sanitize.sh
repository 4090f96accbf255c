#!/bin/sh
# Builds the host code (virtual board, harness, tests, tools) with
# AddressSanitizer and UBSan in build-asan/ and runs the whole test suite
# there.  Any report from either sanitizer fails the test that caused it.
# Not part of ./test.sh: it takes about twice as long.  The model library
# is compiled source by source here (no batches), so each source must
# include what it uses.
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVB_SANITIZE=ON -DVB_UNITY_BUILD=OFF
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export LSAN_OPTIONS=suppressions=$(pwd)/tools/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-asan && ctest --output-on-failure -j"$(nproc)" "$@"
