/*
 * Mounts a disk of the wanted kind for one test, or records why it cannot. The constructor checks
 * root, driver and program in turn, and the first gap fills skip_reason_ and ends it; an empty
 * skip_reason_ is what counts as mounted. Image disks are made and mounted by shell commands,
 * while shares are handed to a ShareServer that owns both server and mount. The destructor takes
 * down whichever of the two was set up.
 */
#include "tests/support/mounted_disk.h"

#include <unistd.h>

#include <filesystem>

#include "tests/support/shell_command.h"

namespace trelvane::testing {

namespace {

// What a kind needs installed and the Debian package that brings it, both used in the skip
// message.
struct Recipe {
    const char* driver;  // the program that must be installed
    const char* package;
};

// For the two kernel disks the program is the formatter, since the driver itself is looked up by
// kernel_has.
Recipe recipe_of(DiskKind kind) {
    switch (kind) {
        case DiskKind::exfat:
            return {"mount.exfat-fuse", "exfat-fuse"};
        case DiskKind::exfat_kernel:
            return {"mkfs.exfat", "exfatprogs"};
        case DiskKind::fat32:
            return {"mkfs.vfat", "dosfstools"};
        case DiskKind::ntfs:
            return {"ntfs-3g", "ntfs-3g"};
        case DiskKind::bindfs:
            return {"bindfs", "bindfs"};
        case DiskKind::sftp:
            return {"sshfs", "sshfs"};
        case DiskKind::smb:
            return {"smbnetfs", "smbnetfs"};
    }
    return {"", ""};
}

// The kernel's name of the disk's file system.
const char* kernel_file_system(DiskKind kind) {
    // Only asked for kinds that is_kernel_disk accepts, so whatever is not FAT32 is exFAT here.
    return kind == DiskKind::fat32 ? "vfat" : "exfat";
}

// Loads the kernel's driver where it is a module; false where the kernel has none.
bool kernel_has(const std::string& file_system) {
    // The result is ignored on purpose: a driver built into the kernel has no module to load, so
    // /proc/filesystems decides. The loop module is loaded too, as the images are mounted through
    // loop devices.
    run_shell("modprobe -q -a loop " + file_system);
    return run_shell("grep -qw " + file_system + " /proc/filesystems").status == 0;
}

bool is_kernel_disk(DiskKind kind) {
    return kind == DiskKind::fat32 || kind == DiskKind::exfat_kernel;
}

}  // namespace

const char* disk_kind_name(DiskKind kind) {
    switch (kind) {
        case DiskKind::exfat:
            return "exFAT";
        case DiskKind::exfat_kernel:
            return "exFATKernel";
        case DiskKind::fat32:
            return "FAT32";
        case DiskKind::ntfs:
            return "NTFS";
        case DiskKind::bindfs:
            return "bindfs";
        case DiskKind::sftp:
            return "SFTP";
        case DiskKind::smb:
            return "SMB";
    }
    return "";
}

MountedDisk::MountedDisk(DiskKind kind, const std::string& work_folder)
    : mount_point_(work_folder + "/disk") {
    const Recipe recipe = recipe_of(kind);
    if (::geteuid() != 0) {
        skip_reason_ = "needs root to mount disk images and run servers";
        return;
    }
    // Set before the mount is tried, so through_kernel() and syncfs_reaches_disk() mean something
    // only once mounted() is true.
    kernel_driver_ = is_kernel_disk(kind);
    if (kernel_driver_) {
        if (!kernel_has(kernel_file_system(kind))) {
            skip_reason_ = std::string("the kernel has no ") + kernel_file_system(kind) +
                           " driver; the test disks_in_vm runs this disk in a VM";
            return;
        }
    } else if (kind != DiskKind::smb && ::access("/dev/fuse", R_OK | W_OK) != 0) {
        // (SMB goes through the kernel's client where it can, smbnetfs only where not.)
        skip_reason_ = "/dev/fuse is missing";
        return;
    }
    if (!has_program(recipe.driver)) {
        skip_reason_ = std::string(recipe.driver) + " is missing (Debian package " +
                       recipe.package + ", installed by scripts/install-deps.sh)";
        return;
    }
    // Reached only when the checks have passed, so a skipped disk leaves no folder behind.
    std::filesystem::create_directories(mount_point_);
    if (kind == DiskKind::sftp || kind == DiskKind::smb) {
        mount_share(kind, work_folder);
    } else {
        mount_image(kind, work_folder);
    }
}

void MountedDisk::mount_image(DiskKind kind, const std::string& work_folder) {
    const std::string image = work_folder + "/disk.img";
    ShellResult made;
    switch (kind) {
        case DiskKind::exfat:
            made = run_shell("truncate -s 64M " + image + " && mkfs.exfat " + image +
                             " && losetup -f --show " + image);
            if (made.status == 0) {
                // The output also holds what mkfs.exfat printed, and losetup prints the device
                // last, so the last "/dev/loop" is the one wanted. An output ending in
                // "/dev/loop3" and a line break gives "/dev/loop3" once the break is cut off.
                loop_device_ = made.output.substr(made.output.rfind("/dev/loop"));
                loop_device_.erase(loop_device_.find_last_not_of('\n') + 1);
                // Overwrites the earlier result, so the check after the switch judges the mount
                // itself.
                made = run_shell("mount.exfat-fuse " + loop_device_ + " " + mount_point_);
            }
            break;
        case DiskKind::exfat_kernel:
            // With -o loop mount sets up the loop device and umount frees it, so loop_device_
            // stays empty here.
            made = run_shell("truncate -s 64M " + image + " && mkfs.exfat " + image +
                             " && mount -t exfat -o loop " + image + " " + mount_point_);
            break;
        case DiskKind::fat32:
            // The kernel's driver, as a desktop mounts a stick: long names in UTF-8, their case
            // kept. (Debian's FUSE driver for FAT loses appends to reopened files.)
            made = run_shell("truncate -s 64M " + image + " && mkfs.vfat -F 32 " + image +
                             " && mount -t vfat -o loop,utf8,shortname=mixed " + image + " " +
                             mount_point_);
            break;
        case DiskKind::ntfs:
            // ntfs-3g takes the image file directly and needs no loop device; -F lets mkntfs
            // format something that is not a block device.
            made = run_shell("truncate -s 32M " + image + " && mkntfs -F -f -q " + image +
                             " && ntfs-3g " + image + " " + mount_point_);
            break;
        case DiskKind::bindfs:
            // No image here: bindfs shows an ordinary folder a second time at the mount point.
            std::filesystem::create_directories(work_folder + "/under");
            made = run_shell("bindfs " + work_folder + "/under " + mount_point_);
            break;
        case DiskKind::sftp:
        case DiskKind::smb:
            break;
    }
    // A driver may exit with 0 and still not be mounted, so the mount point is asked as well.
    if (made.status != 0 || run_shell("mountpoint -q " + mount_point_).status != 0) {
        skip_reason_ = std::string(disk_kind_name(kind)) + " could not be mounted: " + made.output;
        // Detached and cleared at once, so that the destructor does not detach the same device a
        // second time.
        if (!loop_device_.empty()) {
            run_shell("losetup -d " + loop_device_);
            loop_device_.clear();
        }
        return;
    }
    place_ = mount_point_;
}

void MountedDisk::mount_share(DiskKind kind, const std::string& work_folder) {
    server_ = std::make_unique<ShareServer>(
        kind == DiskKind::sftp ? ShareProtocol::sftp : ShareProtocol::smb, work_folder);
    // With smbnetfs the share's folder lies below the mount point, so the place comes from the
    // server and is not mount_point_ itself.
    place_ = server_->mount(mount_point_);
    if (place_.empty()) {
        // The message has to be taken before the reset, which destroys the server that holds it.
        skip_reason_ = std::string(disk_kind_name(kind)) + ": " + server_->failure();
        server_.reset();
    }
}

bool MountedDisk::through_kernel() const {
    return kernel_driver_ || (server_ && server_->kernel_client());
}

MountedDisk::~MountedDisk() {
    // The server's destructor unmounts the share before it stops the server, so nothing is left to
    // unmount here.
    if (server_) {
        server_.reset();
    } else if (mounted()) {
        // Lazily, so that a hanging driver cannot stop the tests; a loop device goes with its
        // last user.
        run_shell("fusermount3 -u -z " + mount_point_ + " 2>/dev/null || umount -l " +
                  mount_point_);
    }
    // Comes after the unmount; only the FUSE exFAT disk has a device noted here.
    if (!loop_device_.empty()) {
        run_shell("losetup -d " + loop_device_);
    }
}

}  // namespace trelvane::testing
