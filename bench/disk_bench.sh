#!/usr/bin/env bash
# Times "trelvane-cli rename --yes" of 3,000 scans and "merge --yes" of 5 sources x 20 scans x
# 5 MB on each FUSE disk this machine can mount, beside "cp -a" of the same data on that disk;
# fat32 and exfat-kernel are images through the kernel's own drivers, smb-kernel the share through
# the kernel's cifs client (run where the kernel has them, or inside the VM:
# TRELVANE_VM_MEMORY=8192 tests/vm/run_in_vm.sh bash bench/disk_bench.sh ...).
# sftp and smb are shares of loopback servers started here (sshd with keys, smbd with a share
# user whose password is made for this run), mounted with sshfs and smbnetfs.
# With --beside, a second program (an earlier build) runs the same commands on a copy of the
# same data on the same mount, so that the two are compared within one run. With --bare, the
# least program for the same renames (bench_bare_rename: the two phases by plain rename(), one
# parse and save of the LSDX) shows the disk's own floor beside them.
# Needs root, /dev/fuse and the packages of scripts/install-deps.sh. Usage:
#   bench/disk_bench.sh build/rel/bin/trelvane-cli [--beside other-cli] [--bare bench_bare_rename]
#                       [exfat ntfs bindfs sftp smb fat32 exfat-kernel smb-kernel]
set -euo pipefail

cli=$(realpath "${1:?path to trelvane-cli}")
shift
beside=
if [ "${1:-}" = --beside ]; then
  beside=$(realpath "${2:?path to the other trelvane-cli}")
  shift 2
fi
bare=
if [ "${1:-}" = --bare ]; then
  bare=$(realpath "${2:?path to bench_bare_rename}")
  shift 2
fi
disks=("${@:-exfat ntfs bindfs sftp smb}")
read -r -a disks <<<"${disks[*]}"
work=$(mktemp -d "${TMPDIR:-/tmp}/trelvane-disk-bench-XXXXXX")
mnt=$work/disk
place=$mnt
loop=
server_pid_file=
stop_server() {
  if [ -n "$server_pid_file" ] && [ -s "$server_pid_file" ]; then
    kill "$(cat "$server_pid_file")" || true
  fi
  server_pid_file=
}
cleanup() {
  if mountpoint -q "$mnt"; then fusermount3 -u -z "$mnt" || umount -l "$mnt"; fi
  [ -z "$loop" ] || losetup -d "$loop" || true
  stop_server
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

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do "$@" && return 0; sleep 0.05; done
  return 1
}

# sshd on a free loopback port with a host key and a user key made for this run.
mount_sftp() {
  local srv=$work/sftp-server port
  port=$(free_port)
  mkdir -p "$srv" "$work/under" /run/sshd
  ssh-keygen -q -t ed25519 -N "" -f "$srv/host_key"
  ssh-keygen -q -t ed25519 -N "" -f "$srv/user_key"
  cp "$srv/user_key.pub" "$srv/authorized_keys"
  echo "[127.0.0.1]:$port $(cat "$srv/host_key.pub")" >"$srv/known_hosts"
  server_pid_file=$srv/sshd.pid
  printf '%s\n' "Port $port" "ListenAddress 127.0.0.1" "HostKey $srv/host_key" \
    "AuthorizedKeysFile $srv/authorized_keys" "PidFile $server_pid_file" \
    "PasswordAuthentication no" "KbdInteractiveAuthentication no" \
    "PermitRootLogin prohibit-password" "UsePAM no" "StrictModes no" \
    "Subsystem sftp /usr/lib/openssh/sftp-server" >"$srv/sshd_config"
  /usr/sbin/sshd -f "$srv/sshd_config" -E "$srv/sshd.log"
  wait_for test -s "$server_pid_file"
  sshfs -F /dev/null -p "$port" -o "IdentityFile=$srv/user_key,IdentitiesOnly=yes" \
    -o "UserKnownHostsFile=$srv/known_hosts,StrictHostKeyChecking=yes,BatchMode=yes" \
    "root@127.0.0.1:$work/under" "$mnt"
}

# smbd on a free loopback port; the share user stands for root, its password made for this run.
mount_smb() {
  local srv=$work/smb-server port password d
  port=$(free_port)
  mkdir -p "$work/under"
  for d in private lock state cache pid ncalrpc log client/.smb; do mkdir -p "$srv/$d"; done
  server_pid_file=$srv/pid/smbd.pid
  echo "root = vermesser" >"$srv/users.map"
  printf '%s\n' "[global]" "smb ports = $port" "interfaces = 127.0.0.1" \
    "bind interfaces only = yes" "server role = standalone server" "disable netbios = yes" \
    "private dir = $srv/private" "lock directory = $srv/lock" "state directory = $srv/state" \
    "cache directory = $srv/cache" "pid directory = $srv/pid" "ncalrpc dir = $srv/ncalrpc" \
    "log file = $srv/log/smbd.log" "passdb backend = tdbsam:$srv/private/passdb.tdb" \
    "username map = $srv/users.map" "load printers = no" "printing = bsd" \
    "printcap name = /dev/null" "disable spoolss = yes" \
    "[projekte]" "path = $work/under" "read only = no" "valid users = root" >"$srv/smb.conf"
  password=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
  (umask 077 && printf '%s\n%s\n' "$password" "$password" >"$srv/password")
  smbpasswd -c "$srv/smb.conf" -s -a root <"$srv/password" >/dev/null
  /usr/sbin/smbd -s "$srv/smb.conf" -D
  wait_for test -s "$server_pid_file"
  (
    umask 077
    printf '[global]\n  client min protocol = SMB2\n' >"$srv/client/.smb/smb.conf"
    printf 'auth "vermesser" "%s"\nuse_libsecret "false"\n' "$password" \
      >"$srv/client/.smb/smbnetfs.conf"
  )
  chmod 700 "$srv/client/.smb"
  if [ "$1" = smb-kernel ]; then
    (umask 077 && printf 'username=vermesser\npassword=%s\n' "$password" >"$srv/credentials")
    mount -t cifs //127.0.0.1/projekte "$mnt" -o "port=$port,credentials=$srv/credentials"
    return
  fi
  HOME=$srv/client smbnetfs "$mnt" -o use_libsecret=false,log_file="$srv/log/smbnetfs.log"
  place=$mnt/127.0.0.1:$port/projekte
  wait_for test -d "$place"
}

mount_disk() {
  mkdir -p "$mnt"
  place=$mnt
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
    sftp) mount_sftp ;;
    smb | smb-kernel) mount_smb "$1" ;;
    fat32)
      modprobe -q -a loop vfat || true
      truncate -s 4G "$work/disk.img" && mkfs.vfat -F 32 "$work/disk.img" >/dev/null
      mount -t vfat -o loop,utf8,shortname=mixed "$work/disk.img" "$mnt" ;;
    exfat-kernel)
      modprobe -q -a loop exfat || true
      truncate -s 4G "$work/disk.img" && mkfs.exfat "$work/disk.img" >/dev/null
      mount -t exfat -o loop "$work/disk.img" "$mnt" ;;
  esac
}

unmount_disk() {
  fusermount3 -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt"
  [ -z "$loop" ] || losetup -d "$loop"
  loop=
  stop_server
  rm -rf "$work/disk.img" "$work/under" "$work/sftp-server" "$work/smb-server"
}

scans=${TRELVANE_BENCH_SCANS:-3000}  # of the renamed project
make_project "$work/gen/Halle" "$scans" 0
for s in 1 2 3 4 5; do make_project "$work/gen/sources/Quelle$s" 20 $((5 * 1024 * 1024)); done
make_project "$work/gen/Ziel" 20 64

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Runs "$@" and prints the seconds it took; its output goes, its errors show when it fails.
timed() {
  local t0 t1
  t0=$(now)
  if ! "$@" >/dev/null 2>"$work/stderr"; then
    echo "failed: $*" >&2
    cat "$work/stderr" >&2
    return 1
  fi
  t1=$(now)
  seconds "$t0" "$t1"
}

# Copies the data, then syncs: the copy's time includes making it durable, as the runs do.
timed_copy() {
  local t0 t1
  t0=$(now)
  "${copy[@]}" "$1" "$2"
  sync
  t1=$(now)
  seconds "$t0" "$t1"
}

header=(disk "cp -a" rename ratio)
[ -z "$beside" ] || header+=(beside ratio)
[ -z "$bare" ] || header+=(bare ratio)
header+=("cp -a" merge ratio)
[ -z "$beside" ] || header+=(beside ratio)
printf '%-8s' "${header[0]}"
printf ' %10s' "${header[@]:1}"
printf '\n'
for disk in "${disks[@]}"; do
  mount_disk "$disk"
  # smbnetfs answers EIO to the ACL that cp -a sets, and then EIO for the whole share for a
  # few seconds: there the copy keeps times only.
  copy=(cp -a)
  [ "$disk" != smb ] || copy=(cp -R --preserve=timestamps)
  "${copy[@]}" "$work/gen/Halle" "$place/Halle"
  "${copy[@]}" "$work/gen/sources" "$place/sources"
  "${copy[@]}" "$work/gen/Ziel" "$place/Ziel"
  if [ -n "$beside" ]; then
    # Under the same project names one level down, so that both programs see alike projects.
    mkdir -p "$place/beside"
    "${copy[@]}" "$work/gen/Halle" "$place/beside/Halle"
    "${copy[@]}" "$work/gen/Ziel" "$place/beside/Ziel"
  fi
  if [ -n "$bare" ]; then
    mkdir -p "$place/bare"
    "${copy[@]}" "$work/gen/Halle" "$place/bare/Halle"
  fi
  sync
  row=("$disk")
  copy_small=$(timed_copy "$place/Halle" "$place/Halle-cp")
  rename=$(timed "$cli" rename --yes "$place/Halle")
  row+=("${copy_small}s" "${rename}s" "$(ratio "$rename" "$copy_small")")
  if [ -n "$beside" ]; then
    other=$(timed "$beside" rename --yes "$place/beside/Halle")
    row+=("${other}s" "$(ratio "$other" "$copy_small")")
  fi
  if [ -n "$bare" ]; then
    pc=$place/bare/Halle/Halle_PointCloud
    other=$(timed "$bare" Halle "$pc" "$pc/Halle.lsdx" "$scans" 20270101000000)
    row+=("${other}s" "$(ratio "$other" "$copy_small")")
  fi
  copy_big=$(timed_copy "$place/sources" "$place/sources-cp")
  merge=$(timed "$cli" merge --yes "$place/Ziel" "$place"/sources/Quelle*)
  row+=("${copy_big}s" "${merge}s" "$(ratio "$merge" "$copy_big")")
  if [ -n "$beside" ]; then
    other=$(timed "$beside" merge --yes "$place/beside/Ziel" "$place"/sources/Quelle*)
    row+=("${other}s" "$(ratio "$other" "$copy_big")")
  fi
  printf '%-8s' "${row[0]}"
  printf ' %10s' "${row[@]:1}"
  printf '\n'
  unmount_disk
done
