#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test:
# once as built, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_packages

echo "== macOS build"
bash scripts/check-macos.sh

jobs=$(nproc)
for variant in release sanitize; do
  dir=build/$variant
  flags=()
  [ "$variant" = sanitize ] && flags=(-DQUILLMERE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$dir" -G "Unix Makefiles" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  echo "== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
done
