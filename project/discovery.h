#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/errors.h"
#include "project/pointcloud_choice.h"
#include "project/project_record.h"

namespace trelvane {

inline constexpr std::string_view preview_folder_name = "Previews";

// Listing failures throw Error; folder tests never fail.
// The point-cloud folder as choose_pointcloud_folder chooses it among the root's folders.
std::optional<std::string> find_pointcloud_folder(const std::string& root);
std::optional<std::string> find_lsdx_file(const std::string& pointcloud);
// find_lsdx_file over a listing of the point-cloud folder already taken.
std::optional<std::string> find_lsdx_in_listing(const std::string& pointcloud,
                                                const std::vector<std::string>& names);
std::optional<std::string> find_preview_folder(const std::string& pointcloud);
std::size_t count_lsd_files(const std::string& pointcloud);
std::size_t count_files(const std::optional<std::string>& folder, std::string_view suffix);
std::vector<std::string> get_files(const std::optional<std::string>& folder,
                                   std::string_view suffix);

// The batch record of one folder (path, with name its base name as listed), none when it is no
// project: no folder, no point-cloud folder or no LSDX file. Listing failures throw Error.
std::optional<ProjectRecord> read_batch_project(const std::string& path, const std::string& name,
                                                const std::vector<std::string>& cleanup_strings);

// Batch discovery over the direct sub-folders of the main folder, in listing order. Each record
// is handed to on_record as soon as it is found, so a listing error that stops the search
// still leaves the caller with the records found before it. An entry that is a link to a folder
// outside the main folder is no project of it: it goes to on_skipped with the line that says
// why (batch_link_skipped_text).
void discover_batch_projects(const std::string& main_folder,
                             const std::vector<std::string>& cleanup_strings,
                             const std::function<void(ProjectRecord)>& on_record,
                             const std::function<void(std::string)>& on_skipped = {});

// "Übersprungen: {entry} ist ein Verweis auf einen Ordner außerhalb des Hauptordners ...".
std::string batch_link_skipped_text(const std::string& entry, const std::string& main_folder);

// Why the project's pieces may not be used, none when they may: the point-cloud folder, the
// preview folder (when there is one) or the LSDX is a link leading out of the project root. A
// link that stays inside the root is used like the entry it names.
std::optional<std::string> find_link_out_of_project(const std::string& root,
                                                    const std::string& pointcloud,
                                                    const std::optional<std::string>& preview,
                                                    const std::string& lsdx);

// A source whose pieces lead out of its folder: a search over many passes it over.
class LeadsOutOfProjectError : public Error {
  public:
    using Error::Error;
};

// Merger records; none when the folder has no point-cloud folder or no LSDX file. Throws
// LeadsOutOfProjectError when a piece of it is a link leading out of the folder
// (find_link_out_of_project), Error when a folder cannot be listed.
std::optional<ProjectRecord> analyze_source_project(const std::string& folder);

// A merger record (target or source) for a folder whose point-cloud folder and LSDX file were
// already found: preview folder, counts and, for a source, its ".lsd" and ".png" names. An
// LSDX file that cannot be read gives scan_count 0. Listing failures throw Error.
ProjectRecord make_merger_record(RecordKind kind, const std::string& folder,
                                 const std::string& pointcloud, const std::string& lsdx);

}  // namespace trelvane
