/*
 * Finds projects on disk and turns each into a ProjectRecord. The path is the same for every kind
 * of record: from the root to its point-cloud folder, from there to the LSDX file, then to the
 * counts. A missing step ends the search with an empty result, which means "no project", while a
 * listing that fails is an error. Batch discovery walks a main folder and hands records on one by
 * one; the merger calls look at a single folder and also refuse pieces that lead out of it.
 * Nothing is cached, so each call sees the disk as it is then.
 */
#include "project/discovery.h"

#include <algorithm>

#include "project/cleanup_list.h"
#include "project/errors.h"
#include "project/links.h"
#include "project/lsdx_document.h"
#include "project/paths.h"
#include "project/pointcloud_choice.h"

namespace trelvane {

namespace {

constexpr std::string_view lsdx_suffix = ".lsdx";
// An LSDX file is not counted as a scan: "a.lsdx" ends in "lsdx", not in ".lsd".
constexpr std::string_view lsd_suffix = ".lsd";
constexpr std::string_view png_suffix = ".png";

// Keeps the listing's order. Only the name is tested, so a sub-folder whose name ends in the
// suffix is returned too.
std::vector<std::string> names_with_suffix(const std::string& folder, std::string_view suffix) {
    std::vector<std::string> names = list_folder(folder);
    std::erase_if(names, [suffix](const std::string& name) { return !ends_with(name, suffix); });
    return names;
}

// Works on a listing already taken, so a caller can draw several answers from one reading of the
// folder.
std::size_t count_in_listing(const std::vector<std::string>& names, std::string_view suffix) {
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(),
                      [suffix](const std::string& name) { return ends_with(name, suffix); }));
}

std::size_t count_with_suffix(const std::string& folder, std::string_view suffix) {
    return count_in_listing(list_folder(folder), suffix);
}

// Treats "no folder known" and "folder not there" alike, so count_files answers 0 and get_files an
// empty list where a listing would fail.
bool is_existing_folder(const std::optional<std::string>& folder) {
    return folder.has_value() && is_folder(*folder);
}

}  // namespace

// Tries the expected name directly and reads the root's listing only when that folder is absent.
std::optional<std::string> find_pointcloud_folder(const std::string& root) {
    const std::string project_name = base_name(root);
    const std::string expected = expected_pointcloud_name(project_name);
    if (expected.empty()) {
        return std::nullopt;
    }
    // Chosen whatever else stands there, so the root's listing is not read.
    if (std::string path = join_path(root, expected); is_folder(path)) {
        return path;
    }
    std::vector<std::string> folders = list_folder(root);
    // The name test comes first, so the disk is asked only about entries whose name could qualify.
    // What remains keeps the listing's order.
    std::erase_if(folders, [&root](const std::string& name) {
        return !may_be_pointcloud_name(name) || !is_folder(join_path(root, name));
    });
    const std::optional<std::string> chosen = choose_pointcloud_folder(project_name, folders);
    return chosen ? std::optional(join_path(root, *chosen)) : std::nullopt;
}

std::optional<std::string> find_lsdx_file(const std::string& pointcloud) {
    return find_lsdx_in_listing(pointcloud, list_folder(pointcloud));
}

std::optional<std::string> find_lsdx_in_listing(const std::string& pointcloud,
                                                const std::vector<std::string>& names) {
    // The first match in the order of names wins: with "a.lsdx" before "b.lsdx" the result is
    // a.lsdx, and the second file goes unnoticed.
    for (const std::string& name : names) {
        if (ends_with(name, lsdx_suffix)) {
            return join_path(pointcloud, name);
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_preview_folder(const std::string& pointcloud) {
    std::string previews = join_path(pointcloud, preview_folder_name);
    if (is_folder(previews)) {
        return previews;
    }
    return std::nullopt;
}

std::size_t count_lsd_files(const std::string& pointcloud) {
    return count_with_suffix(pointcloud, lsd_suffix);
}

std::size_t count_files(const std::optional<std::string>& folder, std::string_view suffix) {
    return is_existing_folder(folder) ? count_with_suffix(*folder, suffix) : 0;
}

std::vector<std::string> get_files(const std::optional<std::string>& folder,
                                   std::string_view suffix) {
    if (!is_existing_folder(folder)) {
        return {};
    }
    return names_with_suffix(*folder, suffix);
}

std::optional<ProjectRecord> read_batch_project(const std::string& path, const std::string& name,
                                                const std::vector<std::string>& cleanup_strings) {
    if (!is_folder(path)) {
        return std::nullopt;
    }
    std::optional<std::string> pointcloud = find_pointcloud_folder(path);
    if (!pointcloud) {
        return std::nullopt;
    }
    // One listing for the LSDX and the count, so that both tell of the same folder.
    const std::vector<std::string> names = list_folder(*pointcloud);
    // Without an LSDX file the folder is no project, however many ".lsd" files it holds.
    std::optional<std::string> lsdx = find_lsdx_in_listing(*pointcloud, names);
    if (!lsdx) {
        return std::nullopt;
    }
    ProjectRecord record;
    record.kind = RecordKind::batch;
    record.path = path;
    record.name = name;
    record.pointcloud = std::move(*pointcloud);
    record.lsdx = std::move(*lsdx);
    // Only the cleaned name is kept here; the list of removed strings is dropped, and record.name
    // still holds the name as listed.
    record.cluster_name = clean_cluster_name(name, cleanup_strings).cluster_name;
    // For a batch record the scans are the ".lsd" names in the folder, whereas make_merger_record
    // takes scan_count from the LSDX itself.
    record.scan_count = count_in_listing(names, lsd_suffix);
    record.status = RecordStatus::pending;
    return record;
}

std::string batch_link_skipped_text(const std::string& entry, const std::string& main_folder) {
    // The target is only extra information: when it cannot be resolved, the line is built without
    // the part in brackets.
    const std::optional<std::string> target = resolved_path(entry);
    return "Übersprungen: " + entry +
           " ist ein Verweis auf einen Ordner außerhalb des Hauptordners" +
           (target ? " (" + *target + ")" : std::string()) + "; " + main_folder +
           " wird nicht verlassen.";
}

void discover_batch_projects(const std::string& main_folder,
                             const std::vector<std::string>& cleanup_strings,
                             const std::function<void(ProjectRecord)>& on_record,
                             const std::function<void(std::string)>& on_skipped) {
    for (const std::string& name : list_folder(main_folder)) {
        const std::string path = join_path(main_folder, name);
        // All three conditions must hold to skip an entry. A link to a folder inside the main
        // folder is read like an ordinary sub-folder, and a link that names no folder falls
        // through to read_batch_project, which returns none for it.
        if (is_symbolic_link(path) && is_folder(path) && !resolves_within(path, main_folder)) {
            // on_skipped is empty by default, and calling an empty std::function throws. on_record
            // is called without such a test, so callers must pass a real one.
            if (on_skipped) {
                on_skipped(batch_link_skipped_text(path, main_folder));
            }
            continue;
        }
        std::optional<ProjectRecord> record = read_batch_project(path, name, cleanup_strings);
        if (record) {
            on_record(std::move(*record));
        }
    }
}

// The folder, point-cloud folder and LSDX are taken as given and not checked again; only the
// preview folder is looked up here, and it may be absent.
ProjectRecord make_merger_record(RecordKind kind, const std::string& folder,
                                 const std::string& pointcloud, const std::string& lsdx) {
    ProjectRecord record;
    record.kind = kind;
    record.path = folder;
    record.name = base_name(folder);
    record.pointcloud = pointcloud;
    record.lsdx = lsdx;
    record.preview = find_preview_folder(pointcloud);
    record.scan_count = count_lsdx_scans(lsdx);
    // Only a source carries the file names along with the counts; any other kind gets the counts
    // alone.
    if (kind == RecordKind::merge_source) {
        // One listing per folder, so that each count always matches its list.
        record.lsd_files = get_files(pointcloud, lsd_suffix);
        record.png_files = get_files(record.preview, png_suffix);
        record.lsd_count = record.lsd_files.size();
        record.png_count = record.png_files.size();
    } else {
        record.lsd_count = count_files(pointcloud, lsd_suffix);
        record.png_count = count_files(record.preview, png_suffix);
    }
    return record;
}

std::optional<std::string> find_link_out_of_project(const std::string& root,
                                                    const std::string& pointcloud,
                                                    const std::optional<std::string>& preview,
                                                    const std::string& lsdx) {
    // Resolved once and handed to all three checks. If the root cannot be resolved there is
    // nothing to compare with, so the answer is a refusal and not "no link found".
    const std::optional<std::string> real_root = resolved_path(root);
    if (!real_root) {
        return "Projektordner kann nicht geprüft werden (sein Pfad lässt sich nicht auflösen): " +
               root + "\nNichts wurde geändert.";
    }
    // The first piece that leads out decides the message, in the order point-cloud folder, preview
    // folder, LSDX.
    if (auto out = link_out_of_project("Der PointCloud-Ordner", pointcloud, root, real_root)) {
        return out;
    }
    if (preview) {
        if (auto out = link_out_of_project("Der Ordner Previews", *preview, root, real_root)) {
            return out;
        }
    }
    return link_out_of_project("Die LSDX-Datei", lsdx, root, real_root);
}

std::optional<ProjectRecord> analyze_source_project(const std::string& folder) {
    const std::optional<std::string> pointcloud = find_pointcloud_folder(folder);
    if (!pointcloud) {
        return std::nullopt;
    }
    const std::optional<std::string> lsdx = find_lsdx_file(*pointcloud);
    if (!lsdx) {
        return std::nullopt;
    }
    // Checked before make_merger_record, so the LSDX is not read and the files are not counted
    // through a link that leaves the folder. This throws where a plain non-project returns none,
    // so callers can tell the two apart.
    if (const std::optional<std::string> out = find_link_out_of_project(
            folder, *pointcloud, find_preview_folder(*pointcloud), *lsdx)) {
        throw LeadsOutOfProjectError(*out);
    }
    return make_merger_record(RecordKind::merge_source, folder, *pointcloud, *lsdx);
}

}  // namespace trelvane
