#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/project_folder.h"

namespace trelvane {

// Journals and histories name each file of the project by the folder it lies in and its bare
// name, "{folder}:{name}" with the folder "projekt" (the root), "punktwolke" (the point-cloud
// folder) or "vorschau" (its previews), never by a path: a record cannot point anywhere else,
// and a moved or copied project keeps its records.
using RecordFolder = ProjectFolder;

// The folders of one project as a run names them.
struct RecordFolders {
    std::string root;
    std::string pointcloud;  // empty where the record names nothing in it

    // The folder's path; the previews lie in the point-cloud folder.
    std::string path_of(RecordFolder folder) const;
};

// The point-cloud folder of a record: the LSDX's folder, empty when there is no LSDX.
std::string lsdx_folder(const std::string& lsdx_path);

// Writes the entries of one project's records.
class StoredEntries {
  public:
    explicit StoredEntries(const RecordFolders& folders);

    // "{folder}:{name}" for a file directly in one of the folders. Throws Error naming the
    // path for anything else: a record that recovery could not read back must never be written.
    std::string entry(const std::string& path) const;
    // A merge source lies in another project and is only ever looked at: its absolute path.
    static std::string source(const std::string& path);
    // One of the folders itself, by its name; throws Error like entry.
    std::string_view folder(const std::string& folder) const;
    // The point-cloud folder's bare name, which the record keeps once ahead of its entries;
    // none where the record names nothing in it. Throws Error when it is no folder directly in
    // the root.
    std::optional<std::string> pointcloud_name() const;

  private:
    std::optional<RecordFolder> folder_of(std::string_view path, std::string_view& name) const;

    RecordFolders folders_;
    // The folders' paths, each with a trailing "/", as the run spells them and normalised.
    std::vector<std::pair<RecordFolder, std::string>> prefixes_;
};

// The keyword of the record that keeps the point-cloud folder's name.
inline constexpr std::string_view pointcloud_record = "punktwolkenordner";

// A stored entry taken apart; none when it does not start with a known "{folder}:". The name
// is not checked here: the record check (record_entries) refuses anything but a bare name.
struct StoredName {
    RecordFolder folder = RecordFolder::root;
    std::string_view name;
};
std::optional<StoredName> split_stored_entry(std::string_view stored);
// A stored folder ("projekt", "punktwolke", "vorschau"); none for anything else.
std::optional<RecordFolder> record_folder_of(std::string_view stored);

}  // namespace trelvane

namespace trelvane {

// Reads the entries of one record back as full paths: a folder and name of the current
// version, or a path relative to the root as version 1 kept them (absolute paths stay as they
// are; the record check decides whether they lie in the project). Each call throws Error with
// the reason, for the parser to name its line.
class StoredEntryReader {
  public:
    StoredEntryReader(const std::string& root, bool keeps_paths)
        : root_(root), keeps_paths_(keeps_paths) {}

    // The record's point-cloud folder, by the bare name it keeps; once, ahead of its entries.
    void set_pointcloud(const std::string& stored);
    std::string entry(const std::string& stored) const;
    // A merge source in another project, kept by its absolute path.
    std::string source(const std::string& stored) const;
    // One of the folders itself.
    std::string folder(const std::string& stored) const;

  private:
    std::string path_of(RecordFolder folder) const;

    const std::string& root_;
    bool keeps_paths_;
    std::optional<RecordFolders> folders_;
};

}  // namespace trelvane
