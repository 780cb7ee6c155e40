/*
 * Builds small projects on disk and reads folder trees back as sorted, comparable values.
 * make_project writes the scan files, previews and LSDX text into the folder whose path
 * pointcloud_of works out again from the root. The reading functions differ in what they keep:
 * tree_snapshot keeps everything, scans_and_lsdx filters its result, and files_of reads files
 * only. Scan and preview contents carry the scan number, so a file can be recognised after a
 * rename.
 */
#include "tests/support/project_tree.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace trelvane::testing {

// Names go into the XML as they are, so a name with characters such as & must come in already
// escaped.
std::string make_lsdx_text(const std::vector<std::string>& scan_names,
                           const std::string& cluster_name) {
    std::string text =
        "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n<LSDX version=\"4.0\">\n"
        "  <Project name=\"p\" />\n  <Elements>\n"
        "    <Element type=\"registration\" uuid=\"{00000000-0000-4000-8000-000000000000}\" "
        "parents=\"\" />\n"
        "    <Element type=\"cluster\" uuid=\"{00000000-0000-4000-8000-000000000001}\" "
        "parents=\"{00000000-0000-4000-8000-000000000000}\" name=\"" +
        cluster_name + "\" />\n";
    for (std::size_t i = 0; i < scan_names.size(); ++i) {
        const std::string& name = scan_names[i];
        // The scan's index is padded to the 12 digits of a UUID's last group: index 7 gets 11
        // zeros, index 12 gets 10. The min keeps the unsigned subtraction from wrapping.
        text += "    <Element type=\"scan\" uuid=\"{10000000-0000-4000-8000-" +
                std::string(12 - std::min<std::size_t>(12, std::to_string(i).size()), '0') +
                std::to_string(i) +
                "}\" parents=\"{00000000-0000-4000-8000-000000000001}\" name=\"" + name +
                "\">\n      <References>\n        <FilePath type=\"lsd\">" + name +
                ".lsd</FilePath>\n        <FilePath type=\"preview\">Previews/" + name +
                ".png</FilePath>\n      </References>\n    </Element>\n";
    }
    text += "  </Elements>\n</LSDX>";
    return text;
}

ProjectShape with_scans(int scans, bool previews, std::string lsdx_text) {
    ProjectShape shape;
    shape.scans = scans;
    shape.previews = previews;
    shape.lsdx_text = std::move(lsdx_text);
    return shape;
}

std::string make_project(const std::string& parent, const std::string& root_name,
                         const ProjectShape& shape) {
    const std::string root = parent + "/" + root_name;
    const std::string pointcloud = root + "/" + root_name + "_PointCloud";
    make_folder(pointcloud);
    std::vector<std::string> names;
    for (int n = 1; n <= shape.scans; ++n) {
        names.push_back(std::to_string(n));
        write_file(pointcloud + "/" + names.back() + ".lsd", "lsd " + names.back());
        if (shape.previews) {
            write_file(pointcloud + "/Previews/" + names.back() + ".png", "png " + names.back());
        }
    }
    // write_file has already made this folder when there are scans; this call matters for a
    // project with previews and no scans.
    if (shape.previews) {
        make_folder(pointcloud + "/Previews");
    }
    const std::string lsdx_name = shape.lsdx_name.empty() ? root_name + ".lsdx" : shape.lsdx_name;
    // An empty lsdx_text means the default text, so this cannot make an empty LSDX file.
    write_file(pointcloud + "/" + lsdx_name,
               shape.lsdx_text.empty() ? make_lsdx_text(names) : shape.lsdx_text);
    return root;
}

std::string pointcloud_of(const std::string& root) {
    // The root must not end in a slash: the filename of such a path is empty.
    return root + "/" + fs::path(root).filename().string() + "_PointCloud";
}

std::vector<std::string> tree_snapshot(const std::string& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = entry.path().string();
        // Folders get no "=", so an empty file and a folder stay distinct. Paths begin with the
        // folder as given, so entries from two different folders do not match.
        if (entry.is_regular_file()) {
            line += "=" + read_file(entry.path().string());
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::string> sorted_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> files_of(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // Folders are skipped, so an added or lost empty folder does not show here.
        if (!entry.is_regular_file() || name.ends_with(".log") ||
            name.find(".backup_") != std::string::npos) {
            continue;
        }
        files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    }
    return files;
}

std::vector<std::string> scans_and_lsdx(const std::string& root) {
    std::vector<std::string> kept;
    // Unlike in files_of, folders stay in the result, and of the logs only renamer.log is dropped.
    for (const std::string& entry : tree_snapshot(root)) {
        if (entry.find(".backup_") == std::string::npos &&
            entry.find("renamer.log") == std::string::npos) {
            kept.push_back(entry);
        }
    }
    return kept;
}

}  // namespace trelvane::testing
