#pragma once

#include <ostream>
#include <string>

namespace trelvane::testing {

// The disks survey teams carry, through this machine's FUSE drivers: an image in a fresh folder,
// mounted until the object goes (then unmounted lazily, so a hanging driver cannot stop the
// tests). Needs root, /dev/fuse and the driver; without them skip_reason() says which is missing.
enum class DiskKind { exfat, fat32, ntfs, bindfs };

class FuseDisk {
  public:
    FuseDisk(DiskKind kind, const std::string& work_folder);
    ~FuseDisk();
    FuseDisk(const FuseDisk&) = delete;
    FuseDisk& operator=(const FuseDisk&) = delete;

    bool mounted() const { return skip_reason_.empty(); }
    const std::string& skip_reason() const { return skip_reason_; }
    const std::string& mount_point() const { return mount_point_; }

  private:
    std::string mount_point_;
    std::string loop_device_;
    std::string skip_reason_;
};

const char* disk_kind_name(DiskKind kind);
inline void PrintTo(DiskKind kind, std::ostream* out) {
    *out << disk_kind_name(kind);
}

}  // namespace trelvane::testing
