#!/usr/bin/env bash
# One real update, end to end, on Linux: a sealed version 1.0 of a small
# sample game is installed in a temporary place and started; a sealed 2.0
# image is made; QuillmereUpdate is started as the game starts it, and the
# game quits a moment later. Prints what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_packages

build=build/release
cmake -S . -B "$build" -G "Unix Makefiles" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d /tmp/quillmere-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
installed="$work/Games/QUILLMERE.app"
image="$work/Downloads/QUILLMERE.dmg"
record="$work/relaunched.txt"
mkdir -p "$work/Games" "$work/Downloads"
openssl genpkey -algorithm ed25519 -out "$work/maker.pem" 2>/dev/null

# make_bundle DIR VERSION: the sample game with the updater inside it, sealed.
make_bundle() {
  local bundle=$1 version=$2
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
  cat >"$bundle/Contents/Info.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.quillmere.game</string>
  <key>CFBundleExecutable</key><string>QUILLMERE</string>
  <key>CFBundleShortVersionString</key><string>$version</string>
</dict>
</plist>
EOF
  # The game: started again after an update, it writes down what it was
  # given; otherwise it plays for a moment and quits.
  cat >"$bundle/Contents/MacOS/QUILLMERE" <<EOF
#!/bin/sh
if [ \$# -gt 0 ]; then
  printf '%s\n' "\$*" > "$record.partial" && mv "$record.partial" "$record"
  exit 0
fi
sleep 1.5
EOF
  chmod 755 "$bundle/Contents/MacOS/QUILLMERE"
  head -c 4096 /dev/urandom >"$bundle/Contents/Resources/game.pck"
  cp "$build/updater/QuillmereUpdate" "$bundle/Contents/MacOS/QuillmereUpdate"
  "$build/tools/quillmere-seal" "$work/maker.pem" "$bundle"
}

make_bundle "$installed" 1.0
make_bundle "$work/image/QUILLMERE.app" 2.0
mksquashfs "$work/image" "$image" -noappend -quiet >/dev/null
digest=$(sha256sum "$image" | cut -d' ' -f1)

"$installed/Contents/MacOS/QUILLMERE" &
game=$!

# The updater as the game starts it; its probes of the game are traced so
# that the length of the wait can be told.
start=$(date +%s.%N)
status=0
strace -qq -ttt -e trace=kill -o "$work/probes" \
  "$installed/Contents/MacOS/QuillmereUpdate" "$image" "$digest" 2.0 "$game" || status=$?
end=$(date +%s.%N)
wait "$game" || true

for _ in $(seq 50); do [ -e "$record" ] && break; sleep 0.1; done
probes=$(grep -c 'kill(' "$work/probes" || true)
last=$(grep 'kill(' "$work/probes" | tail -n 1 | cut -d' ' -f1)
version=$(sed -n 's:.*<key>CFBundleShortVersionString</key><string>\(.*\)</string>.*:\1:p' \
  "$installed/Contents/Info.plist")

awk -v a="$start" -v b="$last" -v n="$probes" 'BEGIN { printf "waited for the game: %.2f s (%d probes)\n", b - a, n }'
awk -v a="$start" -v b="$end" 'BEGIN { printf "whole run:           %.2f s\n", b - a }'
echo "exit status:         $status"
echo "installed version:   $version"
echo "relaunched with:     $(cat "$record" 2>/dev/null || echo '(not relaunched)')"
leftovers=$(find "$work/Games" -mindepth 1 -maxdepth 1 ! -name QUILLMERE.app | wc -l)
echo "left beside it:      $leftovers items"
