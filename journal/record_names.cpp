/*
 * Translates between the file paths a run uses and the "{folder}:{name}" entries its records keep.
 * StoredEntries writes: it compares a path with the prefixes of the project's folders, first as
 * spelled and then normalised, and throws when none fits. StoredEntryReader goes the other way and
 * joins the folder's path with the stored name, or resolves a plain path for the older format. In
 * the current format it must be given the point-cloud folder's name before an entry in that folder
 * or its previews can be read.
 */
#include "journal/record_names.h"

#include <array>
#include <filesystem>

#include "journal/journal_format.h"
#include "journal/record_entries.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/name_text.h"
#include "project/paths.h"

namespace trelvane {

namespace {

// The order must follow the numeric values of RecordFolder: name_of uses the value as an index,
// and record_folder_of turns an index back into a value. The words are stored in records, so
// changing one makes existing records unreadable.
constexpr std::array<std::string_view, 3> folder_names = {"projekt", "punktwolke", "vorschau"};
constexpr char name_separator = ':';

std::string_view name_of(RecordFolder folder) {
    return folder_names[static_cast<std::size_t>(folder)];
}

std::string normalised(const std::string& path) {
    std::error_code error;
    // Works on the text and the working folder alone, so links are not resolved: in "/w", the path
    // "./P//Scans" becomes "/w/P/Scans". On an error the path comes back as it was.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

std::string shown(std::string_view stored) {
    return "\"" + display_name(stored) + "\"";
}

[[noreturn]] void not_in_folders(const std::string& path) {
    throw Error("Eintrag für das Laufjournal liegt in keinem Ordner des Projekts: " + path);
}

}  // namespace

std::string RecordFolders::path_of(RecordFolder folder) const {
    switch (folder) {
        case RecordFolder::root:
            return root;
        case RecordFolder::pointcloud:
            return pointcloud;
        case RecordFolder::previews:
            return join_path(pointcloud, preview_folder_name);
    }
    return root;
}

std::string lsdx_folder(const std::string& lsdx_path) {
    return lsdx_path.empty() ? std::string() : parent_folder(lsdx_path);
}

StoredEntries::StoredEntries(const RecordFolders& folders) : folders_(folders) {
    // The deepest folder first, so that a path is matched by the folder it lies in directly.
    // A record whose LSDX lies in the root has no point-cloud folder to name (and is refused
    // when read back, like any LSDX outside one).
    if (!folders_.pointcloud.empty() &&
        normalised(folders_.pointcloud) == normalised(folders_.root)) {
        folders_.pointcloud.clear();
    }
    std::vector<RecordFolder> order{RecordFolder::root};
    if (!folders_.pointcloud.empty()) {
        order = {RecordFolder::previews, RecordFolder::pointcloud, RecordFolder::root};
    }
    for (const RecordFolder folder : order) {
        const std::string path = folders_.path_of(folder);
        if (!path.empty()) {
            // Two prefixes per folder: the first matches paths spelled the way the run spells its
            // folders, the second matches what entry and folder normalise when the first attempt
            // fails.
            prefixes_.emplace_back(folder, join_path(path, ""));
            prefixes_.emplace_back(folder, join_path(normalised(path), ""));
        }
    }
}

std::optional<RecordFolder> StoredEntries::folder_of(std::string_view path,
                                                     std::string_view& name) const {
    for (const auto& [folder, prefix] : prefixes_) {
        // A further slash after the prefix rules a folder out, so "P/Scans/a.lsd" is not taken for
        // a file of the root "P/". The name is set only on a match and is a view into path.
        if (path.size() > prefix.size() && path.starts_with(prefix) &&
            path.find('/', prefix.size()) == std::string_view::npos) {
            name = path.substr(prefix.size());
            return folder;
        }
    }
    return std::nullopt;
}

std::string StoredEntries::entry(const std::string& path) const {
    std::string_view name;
    std::optional<RecordFolder> folder = folder_of(path, name);
    // Declared outside the branch because name may point into it until the entry has been put
    // together.
    std::string spelled;
    if (!folder) {
        // The same folder spelled another way ("./P", "P//Scans").
        spelled = normalised(path);
        folder = folder_of(spelled, name);
    }
    if (!folder) {
        not_in_folders(path);
    }
    std::string stored(name_of(*folder));
    stored += name_separator;
    stored += name;
    return stored;
}

std::string StoredEntries::source(const std::string& path) {
    // A relative source is made absolute, since StoredEntryReader::source refuses one without a
    // leading slash in the current format.
    return path.empty() || path.front() == '/' ? path : normalised(path);
}

std::string_view StoredEntries::folder(const std::string& folder) const {
    std::string_view name;
    // folder_of only recognises files, so a made-up file name is appended: "P/Scans" is looked up
    // as "P/Scans/x" and found in the point-cloud folder. The file need not exist.
    const std::string inside = join_path(folder, "x");
    std::optional<RecordFolder> found = folder_of(inside, name);
    if (!found) {
        found = folder_of(normalised(inside), name);
    }
    if (!found) {
        not_in_folders(folder);
    }
    return name_of(*found);
}

std::optional<std::string> StoredEntries::pointcloud_name() const {
    if (folders_.pointcloud.empty()) {
        return std::nullopt;
    }
    // Directly in the root, however the run spelled the two.
    std::string name = base_name(folders_.pointcloud);
    std::string_view in_root;
    const std::string spelled = normalised(join_path(folders_.root, name));
    // Joining the root with the bare name must lead back to the same folder. For the root "P" in
    // "/w", "P/Scans" passes, while "P/a/Scans" gives "/w/P/Scans" instead of "/w/P/a/Scans" and
    // is refused.
    if (!is_record_name(name) || normalised(folders_.pointcloud) != spelled ||
        folder_of(spelled, in_root) != RecordFolder::root) {
        not_in_folders(folders_.pointcloud);
    }
    return name;
}

std::optional<StoredName> split_stored_entry(std::string_view stored) {
    // Splits at the first colon, so the name itself may contain more: "projekt:a:b" is the name
    // "a:b" in the root.
    const std::size_t separator = stored.find(name_separator);
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<RecordFolder> folder = record_folder_of(stored.substr(0, separator));
    if (!folder) {
        return std::nullopt;
    }
    return StoredName{*folder, stored.substr(separator + 1)};
}

std::optional<RecordFolder> record_folder_of(std::string_view stored) {
    for (std::size_t i = 0; i < folder_names.size(); ++i) {
        if (stored == folder_names[i]) {
            return static_cast<RecordFolder>(i);
        }
    }
    return std::nullopt;
}

}  // namespace trelvane

namespace trelvane {

void StoredEntryReader::set_pointcloud(const std::string& stored) {
    // Refuses a second folder name, and any at all in a record that keeps paths.
    if (keeps_paths_ || folders_ || !is_record_name(stored)) {
        throw Error("kein Ordnername: " + shown(stored));
    }
    folders_ = RecordFolders{root_, join_path(root_, stored)};
}

std::string StoredEntryReader::entry(const std::string& stored) const {
    // An empty entry is passed on here because the split below would reject it.
    if (keeps_paths_ || stored.empty()) {
        return resolved_path(stored, root_);
    }
    const std::optional<StoredName> entry = split_stored_entry(stored);
    if (!entry) {
        throw Error("kein Ordner und Dateiname: " + shown(stored));
    }
    // With the root "P" and the folder name "Scans", "punktwolke:a.lsd" becomes "P/Scans/a.lsd".
    return join_path(path_of(entry->folder), entry->name);
}

std::string StoredEntryReader::source(const std::string& stored) const {
    if (!keeps_paths_ && (stored.empty() || stored.front() != '/')) {
        throw Error("kein absoluter Pfad der Quelle: " + shown(stored));
    }
    return resolved_path(stored, root_);
}

std::string StoredEntryReader::folder(const std::string& stored) const {
    if (keeps_paths_) {
        // In records that keep paths, "." stands for the root itself.
        return stored == "." ? root_ : resolved_path(stored, root_);
    }
    const std::optional<RecordFolder> folder = record_folder_of(stored);
    if (!folder) {
        throw Error("kein Ordner des Projekts: " + shown(stored));
    }
    return path_of(*folder);
}

std::string StoredEntryReader::path_of(RecordFolder folder) const {
    if (folder == RecordFolder::root) {
        return root_;
    }
    // Enforces the order within a record: root entries can be read at once, the others only after
    // set_pointcloud.
    if (!folders_) {
        throw Error("der Punktwolkenordner fehlt vor dem Eintrag");
    }
    return folders_->path_of(folder);
}

}  // namespace trelvane
