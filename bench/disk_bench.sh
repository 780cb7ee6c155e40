#!/usr/bin/env bash
# Times "trelvane-cli rename --yes" of 3,000 scans and "merge --yes" of 5 sources x 20 scans x
# 5 MB on each FUSE disk this machine can mount, beside "cp -a" of the same data on that disk.
# Needs root, /dev/fuse and the drivers of scripts/install-deps.sh. Usage:
#   bench/disk_bench.sh build/rel/bin/trelvane-cli [exfat ntfs bindfs]
set -euo pipefail

cli=$(realpath "${1:?path to trelvane-cli}")
shift
disks=("${@:-exfat ntfs bindfs}")
read -r -a disks <<<"${disks[*]}"
work=$(mktemp -d /tmp/trelvane-disk-bench-XXXXXX)
mnt=$work/disk
loop=
cleanup() {
  if mountpoint -q "$mnt"; then fusermount3 -u -z "$mnt" || umount -l "$mnt"; fi
  [ -z "$loop" ] || losetup -d "$loop" || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# A project "<name>" of numbered scans with previews: bytes per .lsd file given.
make_project() {
  local root=$1 scans=$2 lsd_bytes=$3 name pc i
  name=$(basename "$root")
  pc=$root/${name}_PointCloud
  mkdir -p "$pc/Previews"
  {
    printf "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n<LSDX version=\"4.0\">\n"
    printf '  <Project name="p" />\n  <Elements>\n'
    printf '    <Element type="registration" uuid="{11111111-1111-4111-8111-111111111111}" parents="" />\n'
    printf '    <Element type="cluster" uuid="{21111111-1111-4111-8111-111111111111}" parents="{11111111-1111-4111-8111-111111111111}" name="Cluster" />\n'
    for ((i = 1; i <= scans; i++)); do
      printf '    <Element type="scan" uuid="{%08x-1111-4111-8111-%012x}" parents="{21111111-1111-4111-8111-111111111111}" name="%d">\n' "$i" "$((RANDOM * 32768 + RANDOM))" "$i"
      printf '      <References>\n        <FilePath type="lsd">%d.lsd</FilePath>\n' "$i"
      printf '        <FilePath type="preview">Previews/%d.png</FilePath>\n      </References>\n    </Element>\n' "$i"
    done
    printf '  </Elements>\n</LSDX>'
  } >"$pc/$name.lsdx"
  for ((i = 1; i <= scans; i++)); do
    if [ "$lsd_bytes" -gt 64 ]; then
      head -c "$lsd_bytes" /dev/urandom >"$pc/$i.lsd"
    else
      echo "lsd $i" >"$pc/$i.lsd"
    fi
    echo "png $i" >"$pc/Previews/$i.png"
  done
}

mount_disk() {
  mkdir -p "$mnt"
  case $1 in
    exfat)
      truncate -s 4G "$work/disk.img" && mkfs.exfat "$work/disk.img" >/dev/null
      loop=$(losetup -f --show "$work/disk.img")
      mount.exfat-fuse "$loop" "$mnt" >/dev/null ;;
    ntfs)
      truncate -s 4G "$work/disk.img" && mkntfs -F -f -q "$work/disk.img" 2>/dev/null
      ntfs-3g "$work/disk.img" "$mnt" ;;
    bindfs)
      mkdir -p "$work/under" && bindfs "$work/under" "$mnt" ;;
  esac
}

unmount_disk() {
  fusermount3 -u "$mnt" || fusermount3 -u -z "$mnt"
  [ -z "$loop" ] || losetup -d "$loop"
  loop=
  rm -rf "$work/disk.img" "$work/under"
}

make_project "$work/gen/Halle" 3000 0
for s in 1 2 3 4 5; do make_project "$work/gen/sources/Quelle$s" 20 $((5 * 1024 * 1024)); done
make_project "$work/gen/Ziel" 20 64

printf '%-8s %10s %10s %6s %10s %10s %6s\n' disk "cp -a" rename ratio "cp -a" merge ratio
for disk in "${disks[@]}"; do
  mount_disk "$disk"
  cp -a "$work/gen/Halle" "$mnt/Halle"
  cp -a "$work/gen/sources" "$mnt/sources"
  cp -a "$work/gen/Ziel" "$mnt/Ziel"
  sync
  t0=$(now); cp -a "$mnt/Halle" "$mnt/Halle-cp"; sync; t1=$(now)
  "$cli" rename --yes "$mnt/Halle" >/dev/null; t2=$(now)
  t3=$(now); cp -a "$mnt/sources" "$mnt/sources-cp"; sync; t4=$(now)
  "$cli" merge --yes "$mnt/Ziel" "$mnt"/sources/Quelle* >/dev/null; t5=$(now)
  copy_small=$(seconds "$t0" "$t1"); rename=$(seconds "$t1" "$t2")
  copy_big=$(seconds "$t3" "$t4"); merge=$(seconds "$t4" "$t5")
  printf '%-8s %9ss %9ss %6s %9ss %9ss %6s\n' "$disk" "$copy_small" "$rename" \
    "$(awk -v a="$rename" -v b="$copy_small" 'BEGIN { printf "%.2f", a / b }')" \
    "$copy_big" "$merge" "$(awk -v a="$merge" -v b="$copy_big" 'BEGIN { printf "%.2f", a / b }')"
  unmount_disk
done
