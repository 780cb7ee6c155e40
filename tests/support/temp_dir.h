#pragma once

#include <string>
#include <string_view>

namespace trelvane::testing {

// A fresh folder under the system's temporary folder (or under parent, when given), removed with
// everything in it (immutable flags cleared first) when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& parent = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() joined with a relative path.
    std::string operator/(std::string_view relative) const;

  private:
    std::string path_;
};

// Creates missing parent folders.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
void make_folder(const std::string& path);
bool exists(const std::string& path);

// Runs "chattr +i" / "chattr -i": makes a real failure even for root.
void set_immutable(const std::string& path, bool on);

}  // namespace trelvane::testing
