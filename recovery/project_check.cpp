#include "recovery/project_check.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "journal/journal_file.h"
#include "journal/journal_records.h"
#include "journal/own_files.h"
#include "journal/run_history.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/links.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "project/name_text.h"
#include "project/paths.h"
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

// The table points into names, so a listing is built in place and never copied.
void fill_listing(FolderListing& listing, const std::string& path) {
    listing.path = path;
    listing.names = list_folder(path);
    listing.references = NameTable(listing.names.size());
    for (const std::string& name : listing.names) {
        listing.references[name];
    }
}

class ProjectCheck {
  public:
    explicit ProjectCheck(std::string root) : root_(std::move(root)) {}

    std::vector<Finding> run() {
        if (!is_folder(root_)) {
            add(FindingKind::project_folder_missing, root_,
                "Projektordner nicht gefunden: " + root_);
            return std::move(findings_);
        }
        if (!check_own_file_links()) {
            check_run_journal();
        }
        check_records();
        check_root_twins();
        std::optional<std::string> pointcloud = locate_pointcloud();
        if (pointcloud && leads_out("Der PointCloud-Ordner", *pointcloud)) {
            pointcloud.reset();  // a check reads only the project's own files
        }
        if (pointcloud && list_folders(*pointcloud)) {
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

    // True when the journal is among them: it is then told as a link, not as a journal.
    bool check_own_file_links() {
        bool journal_is_link = false;
        const std::string journal = join_path(root_, journal_file_name);
        for (const std::string& path : own_file_paths(root_)) {
            try {
                if (is_symbolic_link(path)) {
                    add(FindingKind::own_file_link, path, one_line(own_file_link_message(path)));
                    journal_is_link = journal_is_link || path == journal;
                }
            } catch (const Error& error) {
                add(FindingKind::folder_unreadable, path, error.what());
            }
        }
        return journal_is_link;
    }

    // Adds the finding when the piece at path is a link leading out of the root.
    bool leads_out(std::string_view what, const std::string& path) {
        const std::optional<std::string> out = link_out_of_project(what, path, root_);
        if (out) {
            add(FindingKind::link_out_of_project, path, one_line(*out));
        }
        return out.has_value();
    }

    // A finding is one line: the message's first line, which names the file.
    static std::string one_line(const std::string& message) {
        return message.substr(0, message.find('\n'));
    }

    // Recovery and undo refuse a damaged record before any change; the check tells why.
    void check_records() {
        const auto check = [this](const std::string& path, const auto& read) {
            try {
                if (entry_exists(path) && !is_symbolic_link(path)) {
                    read();
                }
            } catch (const Error& error) {
                add(FindingKind::damaged_record, path, one_line(error.what()));
            }
        };
        check(join_path(root_, journal_file_name), [this] { read_run_journal(root_); });
        check(run_history_path(root_), [this] { read_last_finished_run(root_); });
    }

    void check_run_journal() {
        const std::string journal = join_path(root_, journal_file_name);
        if (entry_exists(journal)) {
            add(FindingKind::run_journal_left, journal,
                "Journal eines unterbrochenen Laufs vorhanden: " + journal);
        }
    }

    std::optional<std::string> locate_pointcloud() {
        try {
            std::optional<std::string> pointcloud = find_pointcloud_folder(root_);
            if (!pointcloud) {
                add(FindingKind::pointcloud_folder_missing, root_,
                    "PointCloud-Ordner nicht gefunden: " + root_);
            }
            return pointcloud;
        } catch (const Error& error) {
            add(FindingKind::folder_unreadable, root_, error.what());
            return std::nullopt;
        }
    }

    // One listing per folder serves every later test; false when the point-cloud folder
    // cannot be listed.
    bool list_folders(const std::string& pointcloud) {
        try {
            fill_listing(pointcloud_, pointcloud);
        } catch (const Error& error) {
            add(FindingKind::folder_unreadable, pointcloud, error.what());
            return false;
        }
        if (const std::optional<std::string> previews = find_preview_folder(pointcloud);
            previews && leads_out("Der Ordner Previews", *previews)) {
            // Its references are looked up one by one, as for a folder that cannot be listed.
            previews_unlisted_ = true;
        } else if (previews) {
            try {
                fill_listing(previews_.emplace(), *previews);
            } catch (const Error& error) {
                previews_.reset();
                previews_unlisted_ = true;
                add(FindingKind::folder_unreadable, *previews, error.what());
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
        if (leads_out("Die LSDX-Datei", lsdx_)) {
            return;
        }
        LsdxDocument document;
        try {
            document = load_lsdx_file(lsdx_);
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
    // the listings, where the reference is counted; any other path is rare enough for a stat.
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
                if (!previews_unlisted_) {
                    return false;
                }
            }
        }
        return target_exists(join_path(pointcloud_.path, text));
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
    FolderListing pointcloud_;
    std::optional<FolderListing> previews_;
    bool previews_unlisted_ = false;  // its references are then looked up one by one
    std::string lsdx_;
    std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> check_project(const std::string& root) {
    return ProjectCheck(root).run();
}

}  // namespace trelvane
