/*
 * Builds throwaway scan projects on disk for benchmarks. A project gets a unique temporary folder,
 * small numbered scan files and previews, and an LSDX text that refers to them by the same
 * numbers. Its constructor ends by flushing the file system, so that these writes do not fall into
 * a later measurement, and its destructor removes the whole folder.
 */
#include "bench/generated_project.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace trelvane::bench {

void write_small_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string generated_lsdx_text(int scans, int first) {
    std::string text =
        "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n<LSDX version=\"4.0\">\n"
        "  <Project name=\"Halle\" />\n  <Elements>\n"
        "    <Element type=\"registration\" uuid=\"{00000000-0000-4000-8000-000000000000}\" "
        "parents=\"\" />\n"
        "    <Element type=\"cluster\" uuid=\"{00000000-0000-4000-8000-000000000001}\" "
        "parents=\"{00000000-0000-4000-8000-000000000000}\" name=\"Cluster\" />\n";
    // The number is padded to twelve digits, so scan 7 gets
    // {10000000-0000-4000-8000-000000000007}. The leading 1 keeps scan ids apart from those of the
    // registration and the cluster. An id has 38 characters with its braces and fits the buffer
    // with its terminator.
    for (int n = first; n < first + scans; ++n) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "{10000000-0000-4000-8000-%012d}", n);
        const std::string number = std::to_string(n);
        text += std::string("    <Element type=\"scan\" uuid=\"") + uuid +
                "\" parents=\"{00000000-0000-4000-8000-000000000001}\" name=\"" + number +
                "\">\n      <References>\n        <FilePath type=\"lsd\">" + number +
                ".lsd</FilePath>\n        <FilePath type=\"preview\">Previews/" + number +
                ".png</FilePath>\n      </References>\n    </Element>\n";
    }
    return text + "  </Elements>\n</LSDX>";
}

std::string make_bench_folder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the same
    // string then holds the real path.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelvane-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// syncfs takes an open descriptor and flushes the whole file system containing the folder, not
// just the folder.
void settle_bench_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    // The result is kept until the descriptor is closed, so that a failed sync does not leak it.
    const int synced = ::syncfs(fd);
    ::close(fd);
    if (synced != 0) {
        throw std::runtime_error("syncfs failed for " + path);
    }
}

void write_generated_scans(const std::string& pointcloud, int scans) {
    std::filesystem::create_directories(pointcloud + "/Previews");
    for (int n = 1; n <= scans; ++n) {
        const std::string number = std::to_string(n);
        write_small_file(pointcloud + "/" + number + ".lsd", "lsd " + number);
        write_small_file(pointcloud + "/Previews/" + number + ".png", "png " + number);
    }
}

GeneratedProject::GeneratedProject(int scans) : scans_(scans) {
    parent_ = make_bench_folder();
    root_ = parent_ + "/" + generated_root_name;
    pointcloud_ = root_ + "/" + generated_root_name + "_PointCloud";
    // Must come before the LSDX file is written, because this call creates the folder that the
    // file goes into.
    write_generated_scans(pointcloud_, scans);
    write_small_file(lsdx(), generated_lsdx_text(scans));
    settle_bench_folder(parent_);
}

GeneratedProject::~GeneratedProject() {
    std::error_code ignored;
    std::filesystem::remove_all(parent_, ignored);
}

std::string GeneratedProject::lsdx() const {
    return pointcloud_ + "/" + generated_root_name + ".lsdx";
}

}  // namespace trelvane::bench
