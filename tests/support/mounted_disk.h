#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "tests/support/share_server.h"

namespace trelvane::testing {

// The disks survey teams carry and the shares they work on, through this machine's FUSE drivers
// and the kernel's FAT and exFAT drivers (as a Linux desktop mounts a stick): an image in a
// fresh folder, or a share of a loopback server of the test's own, mounted until the object goes
// (then unmounted lazily, so a hanging driver cannot stop the tests). Needs root, the driver and
// /dev/fuse or the kernel's module; without them skip_reason() says which is missing.
enum class DiskKind { exfat, exfat_kernel, fat32, ntfs, bindfs, sftp, smb };

class MountedDisk {
  public:
    MountedDisk(DiskKind kind, const std::string& work_folder);
    ~MountedDisk();
    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;

    bool mounted() const { return skip_reason_.empty(); }
    const std::string& skip_reason() const { return skip_reason_; }
    // Where the disk's files are seen: the mount point, or a share's folder below it.
    const std::string& place() const { return place_; }
    // Through the kernel's own driver or client (FAT32, exFAT beside its FUSE driver, SMB where
    // cifs mounts), not FUSE: those rename without replacing by themselves.
    bool through_kernel() const;
    // Whether syncfs reaches the disk: a block device through the kernel's driver (not a FUSE
    // driver, nor the server behind a share).
    bool syncfs_reaches_disk() const { return kernel_driver_; }

  private:
    void mount_image(DiskKind kind, const std::string& work_folder);
    void mount_share(DiskKind kind, const std::string& work_folder);

    std::string mount_point_;
    std::string place_;
    std::unique_ptr<ShareServer> server_;
    std::string loop_device_;
    std::string skip_reason_;
    bool kernel_driver_ = false;
};

const char* disk_kind_name(DiskKind kind);
inline void PrintTo(DiskKind kind, std::ostream* out) {
    *out << disk_kind_name(kind);
}

}  // namespace trelvane::testing
