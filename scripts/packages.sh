# The Debian packages that building, testing and the demonstration need.
packages=(
  cmake g++ make pkg-config
  libssl-dev libplist-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  squashfs-tools squashfuse fuse3 strace openssl
)

# Installs those of "${packages[@]}" that no installed package is or
# provides (Node.js from elsewhere, say, provides npm and conflicts with
# Debian's).
install_packages() {
  local have missing=()
  have=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n' 2>/dev/null |
    awk '$1 == "ii" { for (i = 2; i <= NF; i++) if ($i !~ /^\(|\)/) { sub(/,$/, "", $i); printf "%s ", $i } }')"
  for p in "${packages[@]}"; do
    [[ $have == *" $p "* ]] || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
