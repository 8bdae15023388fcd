#!/usr/bin/env bash
# Checks the macOS build's sources for syntax and types on Linux, without
# Apple's SDK: CMake is configured as for macOS 12 on x86-64, and clang parses
# every source of that build (-fsyntax-only) with Apple's interfaces taken
# from our own declarations in macos-check/include. Nothing is linked or run;
# macos-check/README.md says what this can and cannot find.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source scripts/packages.sh
packages=(clang cmake g++)
install_packages

target=x86_64-apple-macos12
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The host's C library and kernel headers alone, without the other -dev
# packages in /usr/include: a macOS source that reaches for a Linux library
# (OpenSSL, libplist, utf8proc) then fails here as it would on a Mac.
farm=$work/include
mkdir -p "$farm"
dpkg-query -L libc6-dev linux-libc-dev | grep '^/usr/include/' |
  while IFS= read -r f; do if [[ -f $f ]]; then printf '%s\n' "$f"; fi; done |
  xargs -d '\n' cp --parents -s -t "$farm"

triple=$(gcc -dumpmachine)
gxx=$(g++ -dumpversion)
resource=$(clang++ -print-resource-dir)
# Apple's clang predefines __nonnull, which glibc uses for an attribute of
# its own; the host's libstdc++ needs glibc's GNU declarations.
check_flags=(
  -fsyntax-only -nostdinc -nostdinc++ -U__nonnull -D_GNU_SOURCE
  -isystem "$root/macos-check/include"
  -isystem "/usr/include/c++/$gxx"
  -isystem "/usr/include/$triple/c++/$gxx"
  -isystem "$resource/include"
  -isystem "$farm/usr/include/$triple"
  -isystem "$farm/usr/include"
)

cmake -S . -B "$work/build" \
  -DCMAKE_SYSTEM_NAME=Darwin \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER_TARGET=$target -DCMAKE_CXX_COMPILER_TARGET=$target \
  -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
  -DCMAKE_OSX_DEPLOYMENT_TARGET=12.0 -DCMAKE_OSX_ARCHITECTURES=x86_64 \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "macos-check: CMake cannot configure the macOS build" >&2; exit 1; }

# One line per source: its path, a tab, its compile command.
cat >"$work/list.cmake" <<'EOF'
file(READ "${db}" json)
string(JSON count LENGTH "${json}")
file(WRITE "${out}" "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON source GET "${json}" ${i} file)
    string(JSON command GET "${json}" ${i} command)
    file(APPEND "${out}" "${source}\t${command}\n")
  endforeach()
endif()
EOF
cmake -Ddb="$work/build/compile_commands.json" -Dout="$work/commands" -P "$work/list.cmake"

failed=0
sources=()
pids=()
n=0
while IFS=$'\t' read -r source command; do
  sources+=("${source#"$root"/}")
  eval "$command $(printf '%q ' "${check_flags[@]}")" >"$work/$n.out" 2>&1 &
  pids+=($!)
  n=$((n + 1))
done <"$work/commands"
# Any diagnostic counts, a warning included.
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}" || [[ -s $work/$i.out ]]; then
    cat "$work/$i.out"
    echo "macos-check: FAILED ${sources[$i]}" >&2
    failed=$((failed + 1))
  fi
done

# The build must compile every macOS and every shared POSIX file, and no
# Linux one.
for file in platform/*_mac.cpp platform/*_mac.mm platform/*_posix.cpp; do
  if [[ ! " ${sources[*]} " == *" $file "* ]]; then
    echo "macos-check: $file is not in the macOS build" >&2
    failed=$((failed + 1))
  fi
done
for file in "${sources[@]}"; do
  if [[ $file == *_linux.* ]]; then
    echo "macos-check: $file, a Linux file, is in the macOS build" >&2
    failed=$((failed + 1))
  fi
done

if [[ ${#sources[@]} -eq 0 ]]; then
  echo "macos-check: the macOS build has no sources" >&2
  exit 1
fi
if [[ $failed -gt 0 ]]; then
  echo "macos-check: $failed problem(s) in the macOS build ($target)" >&2
  exit 1
fi
echo "macos-check: ${#sources[@]} sources of the macOS build parse cleanly for $target"
