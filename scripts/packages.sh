# The Debian packages that building, testing and the demonstration need.
packages=(
  cmake g++ make pkg-config
  libssl-dev libplist-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  squashfs-tools squashfuse fuse3 strace openssl
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
