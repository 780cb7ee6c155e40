#include "recovery/project_check.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "project/discovery.h"
#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "project/paths.h"
#include "recovery/leftover_names.h"

namespace trelvane {

namespace {

constexpr std::string_view lsd_suffix = ".lsd";
constexpr std::string_view png_suffix = ".png";
constexpr std::string_view preview_prefix = "Previews/";

using NameSet = std::unordered_set<std::string_view>;

std::string quoted(std::string_view text) {
    return "„" + std::string(text) + "“";
}

std::string attribute_or_empty(const XmlElement& element, std::string_view name) {
    const std::string* value = element.attribute(name);
    return value != nullptr ? *value : std::string();
}

// One listing of a folder, indexed by name for lookups that need no stat.
struct FolderListing {
    std::string path;
    std::vector<std::string> names;
    NameSet index;

    bool holds(std::string_view name) const { return index.contains(name); }
};

// Names in the index point into names, so a listing is built in place and never copied.
void fill_listing(FolderListing& listing, const std::string& path) {
    listing.path = path;
    listing.names = list_folder(path);
    listing.index.reserve(listing.names.size());
    for (const std::string& name : listing.names) {
        listing.index.insert(name);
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
        check_run_journal();
        const std::optional<std::string> pointcloud = locate_pointcloud();
        if (pointcloud && list_folders(*pointcloud)) {
            check_leftovers(pointcloud_);
            if (previews_) {
                check_leftovers(*previews_);
            }
            check_lsdx();
        }
        return std::move(findings_);
    }

  private:
    void add(FindingKind kind, std::string file, std::string message) {
        findings_.push_back(Finding{kind, std::move(file), std::move(message)});
    }

    void check_run_journal() {
        const std::string journal = join_path(root_, run_journal_name);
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
        if (const std::optional<std::string> previews = find_preview_folder(pointcloud)) {
            try {
                fill_listing(previews_.emplace(), *previews);
            } catch (const Error& error) {
                previews_.reset();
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
        std::string uuid = attribute_or_empty(*registrations.front(), "uuid");
        if (uuid.empty()) {
            add(FindingKind::registration_without_uuid, lsdx_,
                "Registration ohne UUID in der LSDX-Datei: " + lsdx_);
            return std::nullopt;
        }
        return uuid;
    }

    void check_hierarchy(const XmlElement& root, const std::optional<std::string>& registration) {
        std::vector<const XmlElement*> clusters;
        std::vector<const XmlElement*> scans;
        std::vector<std::string_view> uuids_in_order;
        std::unordered_map<std::string_view, std::size_t> uuid_uses;
        for (const XmlElement* element : find_descendants(root, "Element")) {
            const std::string* uuid = element->attribute("uuid");
            if (uuid != nullptr && !uuid->empty() && ++uuid_uses[*uuid] == 2) {
                uuids_in_order.push_back(*uuid);
            }
            const std::string* type = element->attribute("type");
            if (type != nullptr && *type == type_cluster) {
                clusters.push_back(element);
            } else if (type != nullptr && *type == type_scan) {
                scans.push_back(element);
            }
        }
        for (const std::string_view uuid : uuids_in_order) {
            add(FindingKind::duplicate_uuid, lsdx_,
                "UUID " + std::string(uuid) + " ist " + std::to_string(uuid_uses[uuid]) +
                    "-mal vergeben in " + lsdx_);
        }
        NameSet cluster_uuids;
        for (const XmlElement* cluster : clusters) {
            if (const std::string* uuid = cluster->attribute("uuid")) {
                cluster_uuids.insert(*uuid);
            }
            const std::string parents = attribute_or_empty(*cluster, "parents");
            // Without a registration uuid every cluster would be reported for one problem.
            if (registration && parents != *registration) {
                add(FindingKind::cluster_not_under_registration, lsdx_,
                    "Cluster " + quoted(attribute_or_empty(*cluster, "name")) + " (UUID " +
                        attribute_or_empty(*cluster, "uuid") +
                        ") hängt nicht an der Registration " + *registration + ", parents ist " +
                        quoted(parents) + ": " + lsdx_);
            }
        }
        for (const XmlElement* scan : scans) {
            const std::string parents = attribute_or_empty(*scan, "parents");
            if (!cluster_uuids.contains(parents)) {
                add(FindingKind::orphan_scan, lsdx_,
                    "Scan " + quoted(attribute_or_empty(*scan, "name")) + " (UUID " +
                        attribute_or_empty(*scan, "uuid") +
                        ") hängt an keinem Cluster, parents ist " + quoted(parents) + ": " + lsdx_);
            }
        }
    }

    void check_references(const XmlElement& root) {
        NameSet named_in_pointcloud;
        NameSet named_in_previews;
        for (const XmlElement* file_path : find_descendants(root, "FilePath")) {
            const std::string* type = file_path->attribute("type");
            if (type == nullptr || (*type != "lsd" && *type != "preview")) {
                continue;
            }
            const std::string_view text =
                file_path->text ? std::string_view(*file_path->text) : std::string_view();
            if (!names_existing_file(text, named_in_pointcloud, named_in_previews)) {
                const std::string path = join_path(pointcloud_.path, text);
                add(FindingKind::missing_file, path,
                    text.empty() ? "Leerer Dateiverweis (" + *type + ") in " + lsdx_
                                 : "Datei fehlt: " + path + " (Verweis " + quoted(text) + " in " +
                                       lsdx_ + ")");
            }
        }
        check_named(pointcloud_, lsd_suffix, named_in_pointcloud);
        if (previews_) {
            check_named(*previews_, png_suffix, named_in_previews);
        }
    }

    // Bare names and "Previews/<name>" are looked up in the listings; any other path is rare
    // enough for a stat.
    bool names_existing_file(std::string_view text, NameSet& named_in_pointcloud,
                             NameSet& named_in_previews) const {
        if (text.empty()) {
            return false;
        }
        if (text.find('/') == std::string_view::npos) {
            named_in_pointcloud.insert(text);
            return pointcloud_.holds(text);
        }
        if (text.starts_with(preview_prefix)) {
            const std::string_view name = text.substr(preview_prefix.size());
            if (!name.empty() && name.find('/') == std::string_view::npos) {
                named_in_previews.insert(name);
                return previews_ && previews_->holds(name);
            }
        }
        return target_exists(join_path(pointcloud_.path, text));
    }

    void check_named(const FolderListing& listing, std::string_view suffix, const NameSet& named) {
        // A leftover merge copy is reported as such, not a second time as unreferenced.
        const auto is_unreferenced = [&](const std::string& name) {
            return ends_with(name, suffix) && !named.contains(name) && !is_merge_copy_name(name);
        };
        for (const std::string& name : sorted_names_where(listing, is_unreferenced)) {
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
    std::string lsdx_;
    std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> check_project(const std::string& root) {
    return ProjectCheck(root).run();
}

}  // namespace trelvane
