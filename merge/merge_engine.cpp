#include "merge/merge_engine.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "merge/uuid.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/file_kind.h"
#include "project/folder_files.h"
#include "project/links.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "project/no_replace_rename.h"
#include "project/paths.h"

namespace trelvane {

namespace {

const std::string separator(60, '=');
constexpr std::string_view preview_prefix = "Previews/";

using Renames = std::unordered_map<std::string, std::string>;

std::string attribute_text(const XmlElement& element, std::string_view name) {
    const std::string* value = element.attribute(name);
    return value != nullptr ? *value : std::string();
}

bool is_element_of_type(const XmlElement& element, std::string_view type) {
    if (element.tag != "Element") {
        return false;
    }
    const std::string* value = element.attribute("type");
    return value != nullptr && *value == type;
}

struct SourceScan {
    const XmlElement* elem;
    std::string uuid;
    std::string name;
    std::string parent;
};

struct SourceCluster {
    std::string name;
    std::string parent;
    const XmlElement* first;         // copied when the target needs a new cluster
    std::vector<std::size_t> scans;  // positions in SourceTables::scans
};

// The source's clusters keyed by uuid in the order of first appearance, and its scans.
struct SourceTables {
    std::vector<SourceCluster> clusters;
    std::unordered_map<std::string, std::size_t> by_uuid;
    // Clusters without a uuid attribute share one entry, which no scan can name as parent.
    std::optional<std::size_t> without_uuid;
    std::vector<SourceScan> scans;
};

// The lines and the state of one call.
class SourceMerge {
  public:
    SourceMerge(const ProjectRecord& source, XmlElement* target_elements, NameSet& existing_lsd,
                NameSet& existing_png, SuffixCounter& counter, MergeSession& session,
                StepExecutor& steps, std::vector<RunEntry>& made)
        : source_(source),
          target_elements_(target_elements),
          existing_lsd_(existing_lsd),
          existing_png_(existing_png),
          counter_(counter),
          session_(session),
          steps_(steps),
          made_(made),
          reached_counter_(counter) {}

    void run() {
        write_header();
        // A link in the source leading out of it fails the source before anything is read or
        // copied; the LSDX is read by its name in the folders opened here.
        source_folders_ =
            open_run_folders({source_.path, source_.pointcloud, source_.preview, source_.lsdx});
        const LsdxDocument document =
            parse_lsdx(read_lsdx_file_at(source_folders_.lsdx_folder(), source_folders_.lsdx_name),
                       source_.lsdx);
        const XmlElement* source_elements = first_child(document.root, "Elements");
        if (source_elements == nullptr) {
            log("FEHLER: Keine Elements in Quell-LSDX gefunden!");
            throw Error("Keine Elements in Quell-LSDX");
        }
        const std::string registration = target_registration();
        std::unordered_map<std::string, std::string> target_clusters = read_target_clusters();
        SourceTables tables = read_source_elements(*source_elements);
        group_scans(tables);
        plan_copies();
        copy_lsd_files();
        copy_png_files();
        give_copies_their_names();
        std::vector<XmlElement> additions =
            clusters_and_scans(tables, registration, target_clusters);
        target_elements_->children.reserve(target_elements_->children.size() + additions.size());
        for (XmlElement& addition : additions) {
            target_elements_->append_child(std::move(addition));
        }
        write_summary();
    }

    // Takes back the names and counter raises of copies that a failure left unmade, so later
    // sources are named as if the source had stopped at its failure.
    void forget_unmade_copies() {
        for (std::size_t i = made_.size(); i < plan_.size(); ++i) {
            plan_[i].names->erase(plan_[i].new_name);
        }
        counter_ = reached_counter_;
    }

    // After a failure whose copies are all removed again: none of the journaled names is the
    // run's any more.
    // The removals are made durable first: a mark that outlived them in a crash would hide
    // copies that are still there.
    void journal_copies_removed() {
        if (journal_index_) {
            write_to_journal([&] {
                steps_.sync_changed();
                session_.journal->mark_source_removed(*journal_index_);
            });
        }
    }

    void journal_source_done() {
        if (journal_index_) {
            write_to_journal([&] { session_.journal->mark_source_done(*journal_index_); });
        }
    }

  private:
    void log(std::string_view line) {
        if (session_.log != nullptr) {
            session_.log->info(line);
        }
    }

    void write_header() {
        log("");
        log(separator);
        log("MERGE START: " + source_.name);
        log(separator);
    }

    std::string target_registration() {
        if (target_elements_ == nullptr) {
            throw Error("Keine Elements in Ziel-LSDX");
        }
        for (const XmlElement& child : target_elements_->children) {
            if (!is_element_of_type(child, type_registration)) {
                continue;
            }
            std::string uuid = attribute_text(child, "uuid");
            log("[TARGET] Registration UUID: " + uuid);
            if (uuid.empty()) {
                break;
            }
            return uuid;
        }
        log("FEHLER: Keine Registration im Ziel gefunden!");
        throw Error("Keine Registration im Ziel-LSDX");
    }

    std::unordered_map<std::string, std::string> read_target_clusters() {
        std::unordered_map<std::string, std::string> clusters;
        for (const XmlElement& child : target_elements_->children) {
            if (!is_element_of_type(child, type_cluster)) {
                continue;
            }
            std::string name = attribute_text(child, "name");
            std::string uuid = attribute_text(child, "uuid");
            log("[TARGET] Existierender Cluster: '" + name + "' UUID=" + uuid);
            clusters.insert_or_assign(std::move(name), std::move(uuid));
        }
        log("[TARGET] Cluster gesamt: " + std::to_string(clusters.size()));
        return clusters;
    }

    SourceTables read_source_elements(const XmlElement& source_elements) {
        SourceTables tables;
        for (const XmlElement& child : source_elements.children) {
            if (child.tag != "Element") {
                continue;
            }
            const std::string type = attribute_text(child, "type");
            if (type == type_registration) {
                log("[SOURCE] Registration UUID: " + attribute_text(child, "uuid"));
            } else if (type == type_cluster) {
                add_source_cluster(tables, child);
            } else if (type == type_scan) {
                SourceScan scan{&child, attribute_text(child, "uuid"),
                                attribute_text(child, "name"), attribute_text(child, "parents")};
                log("[SOURCE] Scan: '" + scan.name + "' UUID=" + scan.uuid +
                    " parent=" + scan.parent);
                tables.scans.push_back(std::move(scan));
            }
        }
        log("[SOURCE] Cluster: " + std::to_string(tables.clusters.size()) +
            ", Scans: " + std::to_string(tables.scans.size()));
        return tables;
    }

    void add_source_cluster(SourceTables& tables, const XmlElement& cluster) {
        const std::string* uuid = cluster.attribute("uuid");
        std::string name = attribute_text(cluster, "name");
        std::string parent = attribute_text(cluster, "parents");
        log("[SOURCE] Cluster: '" + name + "' UUID=" + (uuid != nullptr ? *uuid : "") +
            " parent=" + parent);

        std::optional<std::size_t> known;
        if (uuid == nullptr) {
            known = tables.without_uuid;
        } else if (const auto found = tables.by_uuid.find(*uuid); found != tables.by_uuid.end()) {
            known = found->second;
        }
        if (known) {
            // A repeated uuid takes the later name and parent but keeps its first place and
            // its first element.
            tables.clusters[*known].name = std::move(name);
            tables.clusters[*known].parent = std::move(parent);
            return;
        }
        const std::size_t position = tables.clusters.size();
        tables.clusters.push_back({std::move(name), std::move(parent), &cluster, {}});
        if (uuid == nullptr) {
            tables.without_uuid = position;
        } else {
            tables.by_uuid.emplace(*uuid, position);
        }
    }

    void group_scans(SourceTables& tables) {
        for (std::size_t i = 0; i < tables.scans.size(); ++i) {
            const SourceScan& scan = tables.scans[i];
            const auto cluster = tables.by_uuid.find(scan.parent);
            if (cluster == tables.by_uuid.end()) {
                log("WARNUNG: Scan '" + scan.name + "' hat unbekannten Parent: " + scan.parent);
                continue;
            }
            tables.clusters[cluster->second].scans.push_back(i);
        }
    }

    // Chooses every copy's names before the first copy and journals them. The new names go into
    // the run's sets and the counter moves at once; forget_unmade_copies takes back what a
    // failure leaves unmade.
    void plan_copies() {
        reached_counter_ = counter_;
        NameSet temporaries;
        plan_listed_files(source_.lsd_files, source_folders_.pointcloud, RecordFolder::pointcloud,
                          file_kind_label(FileKind::lsd), existing_lsd_, temporaries);
        lsd_copies_ = plan_.size();
        counter_after_lsd_ = counter_;
        const std::optional<std::string>& target_preview = session_.target_project.preview;
        if (source_.preview && target_preview) {
            steps_.make_previews();
            plan_listed_files(source_.png_files, *source_folders_.previews, RecordFolder::previews,
                              file_kind_label(FileKind::png), existing_png_, temporaries);
        }
        refuse_names_the_disk_refuses();
        if (session_.journal != nullptr) {
            JournalSource journaled{source_.name, {}};
            journaled.copies.reserve(plan_.size());
            for (const PlannedCopy& copy : plan_) {
                journaled.copies.push_back(copy.paths);
            }
            journal_index_ =
                write_to_journal([&] { return session_.journal->add_source(journaled); });
        }
    }

    // A name the target's disk cannot hold (exFAT, NTFS and FAT refuse some characters) fails
    // the source before its first copy, naming the file and the disk's answer; so does a probe
    // file the disk would not let go of, naming it.
    void refuse_names_the_disk_refuses() const {
        std::map<RecordFolder, std::vector<std::string>> names_by_folder;
        for (const PlannedCopy& copy : plan_) {
            names_by_folder[copy.folder].push_back(copy.new_name);
        }
        for (const auto& [folder, names] : names_by_folder) {
            const OpenFolder& opened = steps_.folders().folder(folder);
            const NamesProbed probed = probe_new_names_at(opened, names);
            std::string message;
            if (probed.refused) {
                message =
                    "Name vom Datenträger abgelehnt: " + opened.path_of(probed.refused->name) +
                    " (" + errno_text(probed.refused->err) + ")";
            }
            for (const LeftProbe& left : probed.left) {
                message += (message.empty() ? "" : "\n") +
                           left_probe_text(opened.path_of(left.name), left.err);
            }
            if (!message.empty()) {
                throw Error(message);
            }
        }
    }

    struct PlannedCopy {
        JournalCopy paths;
        RecordFolder folder;
        std::string temporary_name;
        const OpenFolder* source_folder;
        std::string name;      // its own name in the source
        std::string new_name;  // conflict-free in the target
        std::string_view label;
        NameSet* names;               // the run's set new_name went into
        SuffixCounter counter_after;  // the run's counter once new_name was chosen
    };

    void plan_listed_files(const std::vector<std::string>& names, const OpenFolder& from_folder,
                           RecordFolder folder, std::string_view label, NameSet& existing,
                           NameSet& temporaries) {
        const OpenFolder& to_folder = steps_.folders().folder(folder);
        for (const std::string& name : names) {
            std::string new_name = get_conflict_resolved_name(name, existing, counter_, to_folder);
            std::string from = from_folder.path_of(name);
            // Checked before the first copy of the source: nothing is taken from where a link
            // leads, inside the source or out of it.
            if (is_link_at(from_folder, name)) {
                throw Error(std::string(label) + "-Datei " + from +
                            " ist ein Verweis (symbolischer Link); aus Verweisen wird nicht "
                            "kopiert.");
            }
            if (!status_at(from_folder, name)) {
                continue;  // vanished since the search; a raise of the counter stands
            }
            existing.insert(new_name);
            std::string temporary = free_temporary_name(to_folder, new_name, temporaries);
            std::string temporary_path = to_folder.path_of(temporary);
            std::string destination = to_folder.path_of(new_name);
            plan_.push_back({{std::move(from), std::move(temporary_path), std::move(destination)},
                             folder,
                             std::move(temporary),
                             &from_folder,
                             name,
                             std::move(new_name),
                             label,
                             &existing,
                             counter_});
        }
    }

    // The first merge copy name free on disk and among the other copies of the source.
    static std::string free_temporary_name(const OpenFolder& folder, const std::string& name,
                                           NameSet& taken) {
        for (std::uint64_t n = 0;; ++n) {
            std::string temporary = merge_copy_temp_name(name, n);
            std::string path = folder.path_of(temporary);
            if (!taken.contains(path) && !status_at(folder, temporary)) {
                taken.insert(std::move(path));
                return temporary;
            }
        }
    }

    void copy_lsd_files() {
        log("");
        log("--- Kopiere LSD-Dateien ---");
        copy_planned_files(0, lsd_copies_, lsd_renames_);
        reached_counter_ = counter_after_lsd_;
    }

    void copy_png_files() {
        log("--- Kopiere PNG-Dateien ---");
        const std::optional<std::string>& target_preview = session_.target_project.preview;
        if (!source_.preview || !target_preview) {
            return;
        }
        copy_planned_files(lsd_copies_, plan_.size(), png_renames_);
        reached_counter_ = counter_;
    }

    // Each copy stands under its temporary name until give_copies_their_names.
    void copy_planned_files(std::size_t first, std::size_t end, Renames& renames) {
        for (std::size_t i = first; i < end; ++i) {
            const PlannedCopy& copy = plan_[i];
            reached_counter_ = copy.counter_after;
            steps_.carry_out(copy_step(copy.folder, copy.temporary_name, copy.new_name,
                                       *copy.source_folder, copy.name, std::string(copy.label)),
                             session_.on_bytes_copied);
            made_.push_back({copy.folder, copy.temporary_name});
            const std::string label(copy.label);
            if (copy.new_name != copy.name) {
                log("  " + label + " kopiert (umbenannt): " + copy.name + " → " + copy.new_name);
                renames.emplace(copy.name, copy.new_name);
            } else {
                log("  " + label + " kopiert: " + copy.name);
            }
        }
    }

    // One sync makes every copy of the source durable under its temporary name; only then does
    // it take its name, so that recovery may take a copy under its name, of its source's size
    // and time, for a complete one even after a power loss. One sync per source instead of one
    // per copy: that is what keeps a merge as fast as a plain copy.
    void give_copies_their_names() {
        if (made_.empty()) {
            return;
        }
        const RunFolders& folders = steps_.folders();
        sync_file_system(folders.pointcloud);
        if (made_.size() > lsd_copies_) {
            sync_file_system(folders.folder(ProjectFolder::previews));  // may lie on another one
        }
        // Their names taken ahead together: one folder sync for the source's placeholders.
        std::vector<RunEntry> names;
        names.reserve(made_.size());
        for (std::size_t i = 0; i < made_.size(); ++i) {
            names.push_back({plan_[i].folder, plan_[i].new_name});
        }
        const HeldStepNames held(steps_, names);
        for (std::size_t i = 0; i < made_.size(); ++i) {
            const PlannedCopy& copy = plan_[i];
            steps_.carry_out(rename_step(StepKind::promote_copy, copy.folder, copy.temporary_name,
                                         copy.new_name, std::string(copy.label)));
            made_[i].name = copy.new_name;
        }
    }

    // Builds the elements to append, so that nothing reaches the target before all is ready.
    std::vector<XmlElement> clusters_and_scans(
        const SourceTables& tables, const std::string& registration,
        std::unordered_map<std::string, std::string>& target_clusters) {
        log("");
        log("--- Füge Cluster und Scans hinzu ---");
        std::vector<XmlElement> additions;
        for (const SourceCluster& cluster : tables.clusters) {
            std::string cluster_uuid;
            if (const auto found = target_clusters.find(cluster.name);
                found != target_clusters.end()) {
                cluster_uuid = found->second;
                log("  CLUSTER EXISTIERT: '" + cluster.name + "' → verwende UUID " + cluster_uuid);
                ++clusters_reused_;
            } else {
                cluster_uuid = new_uuid_text();
                XmlElement copy = *cluster.first;
                copy.set_attribute("uuid", cluster_uuid);
                copy.set_attribute("parents", registration);
                additions.push_back(std::move(copy));
                target_clusters.emplace(cluster.name, cluster_uuid);
                log("  CLUSTER HINZUGEFÜGT: '" + cluster.name + "' UUID=" + cluster_uuid +
                    " parent=" + registration);
                ++clusters_added_;
            }
            for (const std::size_t position : cluster.scans) {
                additions.push_back(scan_copy(tables.scans[position], cluster_uuid));
            }
        }
        return additions;
    }

    XmlElement scan_copy(const SourceScan& scan, const std::string& cluster_uuid) {
        const std::string uuid = new_uuid_text();
        XmlElement copy = *scan.elem;
        copy.set_attribute("uuid", uuid);
        copy.set_attribute("parents", cluster_uuid);
        for (XmlElement* file_path : find_descendants(copy, "FilePath")) {
            follow_renamed_file(*file_path);
        }
        log("  SCAN HINZUGEFÜGT: '" + scan.name + "' UUID=" + uuid + " parent=" + cluster_uuid);
        ++scans_added_;
        return copy;
    }

    void follow_renamed_file(XmlElement& file_path) {
        const std::string type = attribute_text(file_path, "type");
        const std::string text = file_path.text.value_or("");
        if (text.empty()) {
            return;
        }
        if (type == "lsd") {
            if (const auto renamed = lsd_renames_.find(text); renamed != lsd_renames_.end()) {
                file_path.text = renamed->second;
                log("    FilePath lsd: " + text + " → " + renamed->second);
            }
        } else if (type == "preview" && text.starts_with(preview_prefix)) {
            const auto renamed = png_renames_.find(text.substr(preview_prefix.size()));
            if (renamed != png_renames_.end()) {
                file_path.text = std::string(preview_prefix) + renamed->second;
                log("    FilePath preview: " + text + " → " + *file_path.text);
            }
        }
    }

    void write_summary() {
        log("");
        log("--- MERGE ZUSAMMENFASSUNG ---");
        log("  Cluster hinzugefügt: " + std::to_string(clusters_added_));
        log("  Cluster wiederverwendet: " + std::to_string(clusters_reused_));
        log("  Scans hinzugefügt: " + std::to_string(scans_added_));
        log("  LSD-Dateien kopiert: " + std::to_string(source_.lsd_files.size()));
        log("  PNG-Dateien kopiert: " + std::to_string(source_.png_files.size()));
        log(separator);
    }

    const ProjectRecord& source_;
    XmlElement* target_elements_;
    NameSet& existing_lsd_;
    NameSet& existing_png_;
    SuffixCounter& counter_;
    MergeSession& session_;
    StepExecutor& steps_;
    std::vector<RunEntry>& made_;
    RunFolders source_folders_;
    std::vector<PlannedCopy> plan_;  // the LSD copies, then the PNG copies
    std::size_t lsd_copies_ = 0;
    SuffixCounter counter_after_lsd_ = 0;
    SuffixCounter reached_counter_ = 0;  // the counter as the copies made so far left it
    std::optional<std::size_t> journal_index_;
    Renames lsd_renames_;
    Renames png_renames_;
    std::size_t clusters_added_ = 0;
    std::size_t clusters_reused_ = 0;
    std::size_t scans_added_ = 0;
};

}  // namespace

RunFolderPaths merge_target_folders(const ProjectRecord& target) {
    std::optional<std::string> previews;
    if (target.preview && is_folder(*target.preview)) {
        previews = target.preview;
    }
    return {target.path, target.pointcloud, previews, target.lsdx};
}

std::vector<std::string> remove_copies(StepExecutor& steps, const std::vector<RunEntry>& copies) {
    std::vector<std::string> left;
    for (const RunEntry& copy : copies) {
        if (steps.remove_quietly(copy.folder, copy.name) != 0) {
            left.push_back(steps.path_of(copy));
        }
    }
    return left;
}

void merge_single_project(const ProjectRecord& source_project, XmlElement* target_elements,
                          NameSet& existing_lsd, NameSet& existing_png,
                          SuffixCounter& suffix_counter, MergeSession& session) {
    std::optional<RunFolders> own_folders;
    std::optional<StepExecutor> own_steps;
    if (session.steps == nullptr) {
        own_folders.emplace(open_run_folders(merge_target_folders(session.target_project)));
        own_steps.emplace(*own_folders, nullptr);
    }
    StepExecutor& steps = session.steps != nullptr ? *session.steps : *own_steps;
    std::vector<RunEntry> made;
    SourceMerge merge(source_project, target_elements, existing_lsd, existing_png, suffix_counter,
                      session, steps, made);
    try {
        merge.run();
    } catch (const std::exception& failure) {
        merge.forget_unmade_copies();
        // The copies were created exclusively by this call, so removing them loses nothing.
        const std::vector<std::string> left = remove_copies(steps, made);
        if (session.log != nullptr) {
            const NameSet not_removed(left.begin(), left.end());
            for (const RunEntry& copy : made) {
                if (const std::string path = steps.path_of(copy); !not_removed.contains(path)) {
                    session.log->info("  Kopie entfernt: " + path);
                }
            }
        }
        if (dynamic_cast<const MergeJournalError*>(&failure) != nullptr) {
            throw;
        }
        if (left.empty()) {
            merge.journal_copies_removed();
            throw;
        }
        std::string message = std::string(failure.what()) + "\nNicht entfernte Kopien:";
        for (const std::string& copy : left) {
            message += "\n" + copy;
        }
        throw Error(message);
    }
    // Listed first, so that a journal failure's critical path removes them with the others.
    session.copies.insert(session.copies.end(), made.begin(), made.end());
    merge.journal_source_done();
}

}  // namespace trelvane
