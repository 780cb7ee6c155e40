#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, only when missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libexpat1-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-noto-color-emoji fonts-dejavu-core
  e2fsprogs bsdutils util-linux
  dpkg-dev file desktop-file-utils groff-base
  fuse3 bindfs exfat-fuse exfatprogs dosfstools ntfs-3g
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod
  openssh-server openssh-sftp-server openssh-client sshfs samba smbnetfs cifs-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
