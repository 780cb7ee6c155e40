#pragma once

#include <string>

namespace trelvane::bench {

inline constexpr const char* generated_root_name = "Halle_Scan";

// The LSDX text of a generated project: one registration, one cluster and scans
// first..first+scans-1, each with an "lsd" and a "preview" reference.
std::string generated_lsdx_text(int scans, int first = 1);

void write_small_file(const std::string& path, const std::string& bytes);

// A fresh folder "trelvane-bench-XXXXXX" under the temporary folder; the caller removes it.
std::string make_bench_folder();

// Writes the file system's dirty data to the disk, so that no run is timed while the files just
// generated for it (tens of thousands) are still being written back behind its syncs.
void settle_bench_folder(const std::string& path);

// "<n>.lsd" and "Previews/<n>.png" with short texts for scans 1..scans, in pointcloud and its
// "Previews" folder, both created.
void write_generated_scans(const std::string& pointcloud, int scans);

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
