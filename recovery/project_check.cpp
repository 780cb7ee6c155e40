#include "recovery/project_check.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <string_view>

#include "journal/journal_file.h"
#include "journal/journal_read.h"
#include "journal/journal_records.h"
#include "journal/own_files.h"
#include "journal/run_history.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/folder_files.h"
#include "project/found_folders.h"
#include "project/links.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "project/name_text.h"
#include "project/paths.h"
#include "project/run_folders.h"
#include "project/run_log.h"
#include "project/temporary_names.h"
#include "recovery/name_table.h"

namespace trelvane {

namespace {

constexpr std::string_view lsd_suffix = ".lsd";
constexpr std::string_view png_suffix = ".png";
constexpr std::string_view preview_prefix = "Previews/";

std::string in_quotes(std::string_view text) {
    return "„" + std::string(text) + "“";
}

std::string_view attribute_or_empty(const XmlElement& element, std::string_view name) {
    const std::string* value = element.attribute(name);
    return value != nullptr ? std::string_view(*value) : std::string_view();
}

// One listing of a folder, indexed by name for lookups that need no stat. The count of a name
// is the number of references to it.
struct FolderListing {
    std::string path;
    std::vector<std::string> names;
    NameTable references;
};

// The table points into names, so a listing is built in place and never copied. Throws Error
// naming the folder when it cannot be listed.
void fill_listing(FolderListing& listing, const OpenFolder& folder) {
    listing.path = folder.path();
    if (const int err = list_folder_at_or_errno(folder, listing.names); err != 0) {
        throw_file_error("Ordner kann nicht gelesen werden", folder.path(), err);
    }
    listing.references = NameTable(listing.names.size());
    for (const std::string& name : listing.names) {
        listing.references[name];
    }
}

class ProjectCheck {
  public:
    explicit ProjectCheck(std::string root) : root_(std::move(root)) {}

    // The project's folders are opened once beneath the root as a run opens them, and every
    // file is read by name in them: what leads out of the root is a finding, never read.
    std::vector<Finding> run() {
        if (!open_root()) {
            return std::move(findings_);
        }
        if (!check_own_file_links()) {
            check_run_journal();
        }
        check_records();
        check_root_twins();
        if (locate_pointcloud() && list_folders()) {
            check_leftovers(pointcloud_);
            check_twins(pointcloud_.path, pointcloud_.names);
            if (previews_) {
                check_leftovers(*previews_);
                check_twins(previews_->path, previews_->names);
            }
            check_lsdx();
        }
        return std::move(findings_);
    }

  private:
    void add(FindingKind kind, std::string file, std::string message) {
        findings_.push_back(Finding{kind, std::move(file), std::move(message)});
    }

    bool open_root() {
        const int err = open_folder_or_errno(root_, LastLink::follow, root_folder_);
        if (err == ENOENT || err == ENOTDIR) {
            add(FindingKind::project_folder_missing, root_,
                "Projektordner nicht gefunden: " + root_);
        } else if (err != 0) {
            add(FindingKind::folder_unreadable, root_,
                "Ordner kann nicht geöffnet werden: " + root_ + " (" + errno_text(err) + ")");
        }
        return err == 0;
    }

    // The entry's status by name in the root; none when nothing stands there.
    std::optional<FileStatus> own_file_status(std::string_view name) const {
        FileStatus status;
        const int err = status_at_or_errno(root_folder_, name, status);
        if (err == ENOENT || err == ENOTDIR) {
            return std::nullopt;
        }
        if (err != 0) {
            throw_file_error("Datei kann nicht geprüft werden", root_folder_.path_of(name), err);
        }
        return status;
    }

    // True when the journal is among them: it is then told as a link, not as a journal.
    bool check_own_file_links() {
        bool journal_is_link = false;
        for (const std::string_view name :
             {journal_file_name, run_history_file_name, project_log_file_name}) {
            const std::string path = root_folder_.path_of(name);
            try {
                if (const std::optional<FileStatus> status = own_file_status(name);
                    status && status->symbolic_link) {
                    add(FindingKind::own_file_link, path, one_line(own_file_link_message(path)));
                    journal_is_link = journal_is_link || name == journal_file_name;
                }
            } catch (const Error& error) {
                add(FindingKind::folder_unreadable, path, error.what());
            }
        }
        return journal_is_link;
    }

    const FoundFolder& pointcloud() { return pointcloud_in(root_folder_, found_); }

    // The finding for a piece of the project that leads out of the root.
    void add_leading_out(std::string_view what, const std::string& path) {
        add(FindingKind::link_out_of_project, path,
            one_line(link_out_of_project_message(what, path, root_)));
    }

    // The finding for a folder found that cannot be opened, as for one that cannot be listed.
    void add_unopened(const FoundFolder& found) {
        add(FindingKind::folder_unreadable, found.path,
            "Ordner kann nicht gelesen werden: " + found.path + " (" + errno_text(found.err) + ")");
    }

    // A finding is one line: the message's first line, which names the file.
    static std::string one_line(const std::string& message) {
        return message.substr(0, message.find('\n'));
    }

    // Recovery and undo refuse a damaged record before any change; the check tells why.
    void check_records() {
        const auto check = [this](std::string_view name, const auto& read) {
            try {
                if (const std::optional<FileStatus> status = own_file_status(name);
                    status && !status->symbolic_link) {
                    read();
                }
            } catch (const Error& error) {
                add(FindingKind::damaged_record, root_folder_.path_of(name),
                    one_line(error.what()));
            }
        };
        check(journal_file_name, [this] { read_run_journal_at(root_folder_, found_); });
        check(run_history_file_name, [this] { read_last_finished_run(root_folder_, found_); });
    }

    void check_run_journal() {
        const std::string journal = root_folder_.path_of(journal_file_name);
        try {
            if (own_file_status(journal_file_name)) {
                add(FindingKind::run_journal_left, journal,
                    "Journal eines unterbrochenen Laufs vorhanden: " + journal);
            }
        } catch (const Error&) {
            // told among the own files already
        }
    }

    // False when there is none to read through: missing, leading out (a check reads only the
    // project's own files) or not to be opened.
    bool locate_pointcloud() {
        try {
            pointcloud_in(root_folder_, found_);
        } catch (const Error& error) {
            add(FindingKind::folder_unreadable, root_, error.what());
            return false;
        }
        if (!pointcloud().found()) {
            add(FindingKind::pointcloud_folder_missing, root_,
                "PointCloud-Ordner nicht gefunden: " + root_);
        } else if (pointcloud().leads_out()) {
            add_leading_out("Der PointCloud-Ordner", pointcloud().path);
        } else if (!pointcloud().opened()) {
            add_unopened(pointcloud());
        }
        return pointcloud().opened();
    }

    // One listing per folder serves every later test; false when the point-cloud folder
    // cannot be listed.
    bool list_folders() {
        try {
            fill_listing(pointcloud_, pointcloud().folder);
        } catch (const Error& error) {
            add(FindingKind::folder_unreadable, pointcloud().path, error.what());
            return false;
        }
        const FoundFolder& previews = previews_in(root_folder_, found_);
        if (previews.leads_out()) {
            // Nothing is read through it: its references are not judged.
            add_leading_out("Der Ordner Previews", previews.path);
            previews_out_ = true;
        } else if (previews.found() && !previews.opened()) {
            add_unopened(previews);
            previews_unlisted_ = true;
        } else if (previews.found()) {
            try {
                fill_listing(previews_.emplace(), previews.folder);
            } catch (const Error& error) {
                previews_.reset();
                previews_unlisted_ = true;
                add(FindingKind::folder_unreadable, previews.path, error.what());
            }
        }
        return true;
    }

    void check_leftovers(const FolderListing& listing) {
        const auto is_leftover = [](const std::string& name) {
            return is_temporary_rename_name(name) || is_merge_copy_name(name);
        };
        for (const std::string& name : sorted_names_where(listing, is_leftover)) {
            const std::string path = join_path(listing.path, name);
            if (is_temporary_rename_name(name)) {
                add(FindingKind::temporary_rename_name, path,
                    "Datei unter einem temporären Namen eines abgebrochenen Umbenennens: " + path);
            } else {
                add(FindingKind::merge_copy_left, path,
                    "Kopie einer abgebrochenen Zusammenführung übrig: " + path);
            }
        }
    }

    // Kept as they are (the disk tells them apart), but a share that normalises names would
    // take such twins for one file.
    void check_twins(const std::string& folder, std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        for (const auto& [first, second] : normalisation_twins(names)) {
            const std::string path = join_path(folder, second);
            add(FindingKind::normalisation_twins, path,
                "Namen nur in der Unicode-Normalform verschieden (eine Freigabe, die Namen "
                "normalisiert, legt sie zusammen): " +
                    join_path(folder, first) + " und " + path);
        }
    }

    // The project beside a folder of the same name in the other normal form, such as "Hälle"
    // in NFC and in NFD side by side. A parent that cannot be listed is passed over: the check
    // is of the project, not of its surroundings.
    void check_root_twins() {
        const std::string name = base_name(root_);
        // A name of plain ASCII has no twin under the fold; its parent is not listed.
        if (std::all_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            return;
        }
        const std::string key = normalisation_key(name);
        std::vector<std::string> siblings;
        try {
            siblings = list_folder(parent_folder(root_));
        } catch (const Error&) {
            return;
        }
        for (const std::string& sibling : siblings) {
            if (sibling != name && normalisation_key(sibling) == key) {
                const std::string path = join_path(parent_folder(root_), sibling);
                add(FindingKind::normalisation_twins, root_,
                    "Projektordner nur in der Unicode-Normalform verschieden (eine Freigabe, die "
                    "Namen normalisiert, legt sie zusammen): " +
                        root_ + " und " + path);
            }
        }
    }

    // Clusters named after projects such as "Hälle" in NFC and in NFD stay apart in a merge, as
    // their names differ as bytes; a share that normalises names would not tell them apart.
    void check_cluster_twins(const std::vector<const XmlElement*>& clusters) {
        std::vector<std::string> names;
        names.reserve(clusters.size());
        for (const XmlElement* cluster : clusters) {
            names.emplace_back(attribute_or_empty(*cluster, "name"));
        }
        for (const auto& [first, second] : normalisation_twins(names)) {
            add(FindingKind::normalisation_twins, lsdx_,
                "Clusternamen nur in der Unicode-Normalform verschieden: " + in_quotes(first) +
                    " und " + in_quotes(second) + " in " + lsdx_);
        }
    }

    void check_lsdx() {
        const std::optional<std::string> lsdx =
            find_lsdx_in_listing(pointcloud_.path, pointcloud_.names);
        if (!lsdx) {
            add(FindingKind::lsdx_file_missing, pointcloud_.path,
                "LSDX-Datei nicht gefunden: " + pointcloud_.path);
            return;
        }
        lsdx_ = *lsdx;
        LsdxDocument document;
        try {
            // Read where it leads when it is a link staying in the project, as a run saves it.
            RunFolders folders;
            folders.root = duplicate(root_folder_);
            folders.pointcloud = duplicate(pointcloud().folder);
            place_lsdx(folders, lsdx_);
            document =
                parse_lsdx(read_lsdx_file_at(folders.lsdx_folder(), folders.lsdx_name), lsdx_);
        } catch (const FolderOpenError& error) {
            if (error.err() == EXDEV) {
                add(FindingKind::link_out_of_project, lsdx_, one_line(error.what()));
            } else {
                add(FindingKind::lsdx_unreadable, lsdx_, error.what());
            }
            return;
        } catch (const Error& error) {
            add(FindingKind::lsdx_unreadable, lsdx_, error.what());
            return;
        }
        const std::optional<std::string> registration_uuid = check_structure(document.root);
        check_hierarchy(document.root, registration_uuid);
        check_references(document.root);
    }

    // The registration's uuid when there is one with a non-empty uuid.
    std::optional<std::string> check_structure(const XmlElement& root) {
        const auto elements_count =
            std::count_if(root.children.begin(), root.children.end(),
                          [](const XmlElement& child) { return child.tag == "Elements"; });
        if (elements_count == 0) {
            add(FindingKind::elements_missing, lsdx_,
                "Kein Elements-Element unter der Wurzel der LSDX-Datei: " + lsdx_);
            return std::nullopt;
        }
        if (elements_count > 1) {
            add(FindingKind::elements_repeated, lsdx_,
                std::to_string(elements_count) +
                    " Elements-Elemente unter der Wurzel der LSDX-Datei statt einem: " + lsdx_);
        }
        const std::vector<const XmlElement*> registrations =
            child_elements_of_type(*first_child(root, "Elements"), type_registration);
        if (registrations.empty()) {
            add(FindingKind::registration_missing, lsdx_,
                "Keine Registration in der LSDX-Datei: " + lsdx_);
            return std::nullopt;
        }
        const std::string_view uuid = attribute_or_empty(*registrations.front(), "uuid");
        if (uuid.empty()) {
            add(FindingKind::registration_without_uuid, lsdx_,
                "Registration ohne UUID in der LSDX-Datei: " + lsdx_);
            return std::nullopt;
        }
        return std::string(uuid);
    }

    void check_hierarchy(const XmlElement& root, const std::optional<std::string>& registration) {
        const std::vector<const XmlElement*> elements = find_descendants(root, "Element");
        std::vector<const XmlElement*> clusters;
        std::vector<const XmlElement*> scans;
        std::vector<std::string_view> repeated_uuids;
        NameTable uuid_uses(elements.size());
        for (const XmlElement* element : elements) {
            const std::string_view uuid = attribute_or_empty(*element, "uuid");
            if (!uuid.empty() && ++uuid_uses[uuid] == 2) {
                repeated_uuids.push_back(uuid);
            }
            const std::string_view type = attribute_or_empty(*element, "type");
            if (type == type_cluster) {
                clusters.push_back(element);
            } else if (type == type_scan) {
                scans.push_back(element);
            }
        }
        for (const std::string_view uuid : repeated_uuids) {
            add(FindingKind::duplicate_uuid, lsdx_,
                "UUID " + std::string(uuid) + " ist " + std::to_string(*uuid_uses.find(uuid)) +
                    "-mal vergeben: " + lsdx_);
        }
        check_cluster_twins(clusters);
        NameTable cluster_uuids(clusters.size());
        for (const XmlElement* cluster : clusters) {
            if (const std::string_view uuid = attribute_or_empty(*cluster, "uuid"); !uuid.empty()) {
                cluster_uuids[uuid];
            }
            const std::string_view parents = attribute_or_empty(*cluster, "parents");
            // Without a registration uuid every cluster would be reported for one problem.
            if (registration && parents != *registration) {
                add(FindingKind::cluster_not_under_registration, lsdx_,
                    "Cluster " + in_quotes(attribute_or_empty(*cluster, "name")) + " (UUID " +
                        std::string(attribute_or_empty(*cluster, "uuid")) +
                        ") hängt nicht an der Registration " + *registration + ", parents ist " +
                        in_quotes(parents) + ": " + lsdx_);
            }
        }
        for (const XmlElement* scan : scans) {
            const std::string_view parents = attribute_or_empty(*scan, "parents");
            if (!cluster_uuids.contains(parents)) {
                add(FindingKind::orphan_scan, lsdx_,
                    "Scan " + in_quotes(attribute_or_empty(*scan, "name")) + " (UUID " +
                        std::string(attribute_or_empty(*scan, "uuid")) +
                        ") hängt an keinem Cluster, parents ist " + in_quotes(parents) + ": " +
                        lsdx_);
            }
        }
    }

    void check_references(const XmlElement& root) {
        for (const XmlElement* file_path : find_descendants(root, "FilePath")) {
            const std::string_view type = attribute_or_empty(*file_path, "type");
            if (type != "lsd" && type != "preview") {
                continue;
            }
            const std::string_view text =
                file_path->text ? std::string_view(*file_path->text) : std::string_view();
            if (!count_reference(text)) {
                const std::string path = join_path(pointcloud_.path, text);
                add(FindingKind::missing_file, path,
                    text.empty() ? "Leerer Dateiverweis (" + std::string(type) + ") in " + lsdx_
                                 : "Datei fehlt: " + path + " (Verweis " + in_quotes(text) +
                                       " in " + lsdx_ + ")");
            }
        }
        check_unreferenced(pointcloud_, lsd_suffix);
        if (previews_) {
            check_unreferenced(*previews_, png_suffix);
        }
    }

    // True when text names an existing file. Bare names and "Previews/<name>" are looked up in
    // the listings, where the reference is counted; any other path is rare enough for a look
    // of its own beneath the root. One in a Previews folder leading out is not judged.
    bool count_reference(std::string_view text) {
        if (text.empty()) {
            return false;
        }
        if (text.find('/') == std::string_view::npos) {
            return count_in(pointcloud_, text);
        }
        if (text.starts_with(preview_prefix)) {
            const std::string_view name = text.substr(preview_prefix.size());
            if (!name.empty() && name.find('/') == std::string_view::npos) {
                if (previews_) {
                    return count_in(*previews_, name);
                }
                if (previews_out_) {
                    return true;
                }
                if (!previews_unlisted_) {
                    return false;
                }
            }
        }
        return stands_beneath_root(join_path(pointcloud().name, text));
    }

    // Whether a file stands at relative beneath the root, reached through links that stay in
    // it; a way leading out of it names nothing of the project.
    bool stands_beneath_root(const std::string& relative) const {
        const std::string name = base_name(relative);
        const std::string folder = parent_folder(relative);
        if (name.empty() || name == "." || name == "..") {
            return false;
        }
        // Looked up only: a folder that may be entered but not listed still tells its files.
        BeneathResult opened = open_beneath_to_look_up(root_folder_, folder);
        if (opened.err != 0) {
            return false;
        }
        const std::optional<FileStatus> status = status_at(opened.folder, name);
        return status && !status->symbolic_link;
    }

    static bool count_in(FolderListing& listing, std::string_view name) {
        std::size_t* references = listing.references.find(name);
        if (references == nullptr) {
            return false;
        }
        ++*references;
        return true;
    }

    void check_unreferenced(const FolderListing& listing, std::string_view suffix) {
        std::vector<std::string> unreferenced;
        listing.references.for_each([&](std::string_view name, std::size_t references) {
            // A leftover merge copy is reported as such, not a second time as unreferenced.
            if (references == 0 && ends_with(name, suffix) && !is_merge_copy_name(name)) {
                unreferenced.emplace_back(name);
            }
        });
        std::sort(unreferenced.begin(), unreferenced.end());
        for (const std::string& name : unreferenced) {
            const std::string path = join_path(listing.path, name);
            add(FindingKind::unreferenced_file, path,
                "Datei wird in der LSDX-Datei nicht genannt: " + path);
        }
    }

    // Only the few names that match are sorted, never the whole listing.
    template <typename Match>
    static std::vector<std::string> sorted_names_where(const FolderListing& listing,
                                                       Match&& match) {
        std::vector<std::string> found;
        std::copy_if(listing.names.begin(), listing.names.end(), std::back_inserter(found), match);
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string root_;
    OpenFolder root_folder_;
    // The point-cloud folder and Previews, looked for once beneath the root: the records' check
    // finds them, and the listings and the LSDX are read through the same folders.
    ProjectFoldersFound found_;
    FolderListing pointcloud_;
    std::optional<FolderListing> previews_;
    bool previews_unlisted_ = false;  // its references are then looked up one by one
    bool previews_out_ = false;       // a link leading out of the root: not looked into
    std::string lsdx_;
    std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> check_project(const std::string& root) {
    return ProjectCheck(root).run();
}

}  // namespace trelvane
