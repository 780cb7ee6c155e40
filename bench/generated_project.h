#pragma once

#include <string>

namespace trelvane::bench {

inline constexpr const char* generated_root_name = "Halle_Scan";

// The LSDX text of a generated project: one registration, one cluster and scans 1..scans, each
// with an "lsd" and a "preview" reference.
std::string generated_lsdx_text(int scans);

// A project of numbered scans (data files, previews, LSDX) in a fresh temporary folder, removed
// with the object.
class GeneratedProject {
  public:
    explicit GeneratedProject(int scans);
    ~GeneratedProject();
    GeneratedProject(const GeneratedProject&) = delete;
    GeneratedProject& operator=(const GeneratedProject&) = delete;

    int scans() const { return scans_; }
    const std::string& root() const { return root_; }
    const std::string& pointcloud() const { return pointcloud_; }
    std::string lsdx() const;

  private:
    int scans_;
    std::string parent_;
    std::string root_;
    std::string pointcloud_;
};

}  // namespace trelvane::bench
