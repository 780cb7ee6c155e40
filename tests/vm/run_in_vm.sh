#!/bin/sh
# Runs a command as root inside a small virtual machine on a kernel of Debian's own (package
# linux-image-amd64), for the disks this machine's kernel cannot mount (FAT32 through the kernel's
# FAT driver). The machine sees this one's files read-only through 9p; TMPDIR is a fresh tmpfs.
# The kernel is emulated (no nested KVM here), so keep the command's work small.
#
#   run_in_vm.sh COMMAND [ARGUMENT...]    exit status: the command's, 77 when the VM cannot start
#
# TRELVANE_VM_SECONDS (default 400) bounds the machine's whole life, so a hang fails the test;
# TRELVANE_VM_MEMORY (MiB, default 2048) holds its files too.
set -eu

skip() {
    echo "SKIPPED: $*"
    exit 77
}

[ "$#" -gt 0 ] || { echo "usage: run_in_vm.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
# The tests inside run as the machine's root either way: as another user here they add nothing.
[ "$(id -u)" -eq 0 ] || skip "runs as root only (inside, the tests run as the VM's root anyway)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing (Debian package qemu-system-x86)"
[ -x /bin/busybox ] || skip "/bin/busybox is missing (Debian package busybox-static)"
command -v cpio >/dev/null || skip "cpio is missing (Debian package cpio)"
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] || skip "no kernel in /boot (Debian package linux-image-amd64)"
version=${kernel#/boot/vmlinuz-}
modules=/lib/modules/$version
[ -d "$modules" ] || skip "$modules is missing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bin" "$root/sbin" "$root/proc" "$root/dev" "$root/host" "$root/modules"
cp /bin/busybox "$root/bin/busybox"

# What mounts the host's files, with what they need, in load order.
for module in virtio_pci 9pnet_virtio 9p; do
    modprobe -S "$version" --show-depends "$module" >> "$work/depends" 2>/dev/null ||
        skip "kernel module $module is missing"
done
sed -n 's/^insmod \([^ ]*\).*/\1/p' "$work/depends" | awk '!seen[$0]++' > "$work/load-order"
while read -r file; do
    cp "$file" "$root/modules/"
    echo "${file##*/}" >> "$root/modules/load-order"
done < "$work/load-order"

# A word for the shell, quoted.
quoted() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

# The command, run in this folder with the variables the tests read.
{
    echo "cd $(quoted "$(pwd)")"
    for name in $(env | sed -n 's/^\(ASAN_OPTIONS\|UBSAN_OPTIONS\|LSAN_OPTIONS\|GTEST_[A-Z_]*\|TRELVANE_[A-Z_]*\)=.*/\1/p'); do
        echo "export $name=$(quoted "$(printenv "$name")")"
    done
    printf 'exec'
    for argument in "$@"; do
        printf ' %s' "$(quoted "$argument")"
    done
    echo
} > "$root/command.sh"

cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t devtmpfs dev /dev
while read -r module; do
    insmod "/modules/$module"
done < /modules/load-order
if mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=1048576 host /host; then
    mount -t proc proc /host/proc
    mount -t sysfs sys /host/sys
    mount -t devtmpfs dev /host/dev
    mount -t tmpfs -o mode=755 run /host/run
    ip link set lo up
    mkdir -p /host/run/tmp
    chmod 1777 /host/run/tmp
    cp /command.sh /host/run/command.sh
    chroot /host /bin/sh -c 'export TMPDIR=/run/tmp PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/run/tmp; . /run/command.sh' </dev/null
    status=$?
else
    echo "the host's files could not be mounted"
    status=125
fi
echo "vm-exit-status: $status"
poweroff -f
INIT
chmod +x "$root/init"
# The kernel loads what a mount asks for (a codepage, say) with the modprobe of its own root.
printf '#!/bin/busybox sh\nexec chroot /host /sbin/modprobe "$@"\n' > "$root/sbin/modprobe"
chmod +x "$root/sbin/modprobe"

(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs"

# Emulated: the kernel of Debian 12 boots in about 4 s; 2 GiB hold a sanitizer build's tests.
boot() {
    timeout --kill-after=10 "${TRELVANE_VM_SECONDS:-400}" \
        qemu-system-x86_64 -accel tcg,thread=multi -smp 2 -m "${TRELVANE_VM_MEMORY:-2048}" \
        -nodefaults -display none -serial stdio -monitor none -no-reboot -net none \
        -kernel "$kernel" -initrd "$work/initramfs" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1" \
        -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
        > "$work/console" 2>&1 || true
    tr -d '\r' < "$work/console" | grep -v '^vm-exit-status: ' || true
    status=$(tr -d '\r' < "$work/console" | sed -n 's/^vm-exit-status: \([0-9]*\)$/\1/p' | tail -n 1)
}

# A machine that ends without the command's status never ran it to its end (it did not start,
# or its kernel stopped): it is started once more before that counts as a failure.
boot
if [ -z "$status" ]; then
    echo "the VM ended without the command's exit status; starting it once more"
    boot
fi
[ -n "$status" ] || { echo "the VM ended without the command's exit status"; exit 1; }
exit "$status"
