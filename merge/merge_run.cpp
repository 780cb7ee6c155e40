#include "merge/merge_run.h"

#include <exception>
#include <optional>

#include "journal/journal_file.h"
#include "journal/journal_refusal.h"
#include "journal/own_files.h"
#include "journal/run_commit.h"
#include "merge/merge_engine.h"
#include "merge/merge_history.h"
#include "merge/merge_projects.h"
#include "merge/merge_texts.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/file_stat.h"
#include "project/folder_files.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "project/paths.h"
#include "project/run_log.h"
#include "project/time_stamps.h"

namespace trelvane {

namespace {

const std::string separator(60, '=');

template <typename Callback, typename... Args>
void tell(const Callback& callback, Args&&... args) {
    if (callback) {
        callback(std::forward<Args>(args)...);
    }
}

NameSet name_set(const std::optional<std::string>& folder, std::string_view suffix) {
    std::vector<std::string> names = get_files(folder, suffix);
    return NameSet(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

std::size_t count_children_of_type(const XmlElement& elements, std::string_view type) {
    return child_elements_of_type(elements, type).size();
}

// The copies go to the point-cloud folder and the preview folder the run opened; each file
// system that holds one of them is synced once, through the folder's descriptor.
void make_copies_durable(const RunFolders& folders) {
    sync_file_system(folders.pointcloud);
    if (!folders.previews) {
        return;  // never re-created, so no copy went there
    }
    if (identity_of(folders.pointcloud).device != identity_of(*folders.previews).device) {
        sync_file_system(*folders.previews);
    }
}

class MergeRun {
  public:
    MergeRun(const ProjectRecord& target, const std::vector<ProjectRecord>& sources,
             const RunObserver& observer, const CancelRequest* cancel, MergeRunResult& result,
             RunLog& log, RunFolders& folders)
        : target_(target),
          sources_(sources),
          observer_(observer),
          cancel_(cancel),
          result_(result),
          log_(log),
          steps_(folders, &log) {
        session_.target_project = target;
        session_.log = &log;
        session_.steps = &steps_;
        // A stop inside a copy comes after its next piece; the source's copies then go again.
        session_.on_bytes_copied = [this](std::uint64_t bytes) {
            tell(observer_.on_bytes_copied, bytes);
            stop_here_if_requested(cancel_);
        };
    }

    // Steps that end on the critical-error path throw.
    void run() {
        // Synced, with its folder, by the journal that names it.
        const RunFolders& folders = steps_.folders();
        backup_ = folders.pointcloud.path_of(
            make_lsdx_backup_at(folders.lsdx_folder(), folders.lsdx_name, folders.pointcloud,
                                base_name(target_.lsdx), file_stamp(), CopySync::by_caller));
        log_.info("Backup erstellt: " + backup_);
        tell(observer_.on_line, "✓ Backup erstellt");
        start_journal();

        LsdxDocument document =
            parse_lsdx(read_lsdx_file_at(folders.lsdx_folder(), folders.lsdx_name), target_.lsdx);
        XmlElement* elements = first_child(document.root, "Elements");
        NameSet existing_lsd = name_set(target_.pointcloud, ".lsd");
        NameSet existing_png = target_.preview ? name_set(target_.preview, ".png") : NameSet{};
        SuffixCounter counter = 0;

        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (stop_requested(cancel_)) {
                result_.cancelled = true;
                result_.not_started = sources_.size() - i;
                break;
            }
            merge_source(i, elements, existing_lsd, existing_png, counter);
            if (result_.cancelled) {
                result_.not_started = sources_.size() - i - 1;
                break;
            }
        }
        if (elements == nullptr) {
            throw Error("Keine Elements in Ziel-LSDX: " + target_.lsdx);
        }
        write_statistics(*elements);
        if (!session_.copies.empty()) {
            // No saved LSDX may name a file that a power loss could still take away.
            make_copies_durable(steps_.folders());
        }
        // Recovery tells the saved target from the old one by these bytes.
        const std::string saved = serialize_lsdx(document);
        const ContentFingerprint fingerprint = fingerprint_of(saved);
        write_to_journal([&] { journal_->mark_lsdx_target(fingerprint); });
        commit(saved, fingerprint);
        finish();
    }

  private:
    // The LSDX and the history are synced together; commit_run gives them their names, then
    // removes the journal, in the order every run kind commits.
    void commit(const std::string& saved, const ContentFingerprint& fingerprint) {
        const RunFolders& folders = steps_.folders();
        StagedFileAt lsdx(folders.lsdx_folder(), folders.lsdx_name, saved);
        std::vector<std::string> copies;
        copies.reserve(session_.copies.size());
        for (const RunEntry& copy : session_.copies) {
            copies.push_back(steps_.path_of(copy));
        }
        RunHistory finished = finished_merge_history(target_, backup_, copies, result_.log_path);
        finished.lsdx_fingerprint = fingerprint;
        PendingRunHistory history(folders, std::move(finished));
        lsdx.sync();
        history.sync();
        RunCommit commit;
        commit.project_root = target_.path;
        commit.lsdx_at = &lsdx;
        commit.steps = &steps_;
        commit.history = &history;
        commit.journal = &*journal_;
        commit.saved_line = "LSDX-Datei gespeichert";
        result_.commit = commit_run(commit, log_);
        if (!result_.commit.saved()) {
            throw Error(result_.commit.failure);
        }
        if (!result_.commit.journal_left) {
            journal_.reset();
        }
        log_.info("Pfad: " + target_.lsdx);
    }

  public:
    // Whether the run's journal still stands in the project.
    bool journal_left() const { return journal_.has_value(); }
    std::string journal_path() const { return journal_ ? journal_->path() : std::string(); }

    void remove_copies_of_run() {
        result_.copies_left = remove_copies(steps_, session_.copies);
        result_.copies_removed = session_.copies.size() - result_.copies_left.size();
        session_.copies.clear();
    }

    // The run has ended, saved or with every copy removed again: the project is consistent and
    // its journal goes. A journal that is still there (a failure to remove it, or copies left
    // behind) leaves the way back to recovery, which rolls the run back. True when it is gone.
    bool end_journal() {
        if (!journal_ || !result_.copies_left.empty()) {
            return !journal_;
        }
        try {
            journal_->remove();
        } catch (const std::exception& error) {
            log_.error(error.what());
            return false;
        }
        journal_.reset();
        return true;
    }

  private:
    // Written before the first copy; a journal found there refuses the run (JournalExistsError).
    void start_journal() {
        JournalPlan plan;
        plan.kind = RunKind::merge;
        plan.started = log_line_stamp();
        plan.log_path = result_.log_path;
        plan.lsdx_path = target_.lsdx;
        plan.backup_path = backup_;
        journal_.emplace(target_.path, plan, std::vector<std::string>{backup_}, &steps_.folders());
        session_.journal = &*journal_;
    }

    void merge_source(std::size_t i, XmlElement* elements, NameSet& existing_lsd,
                      NameSet& existing_png, SuffixCounter& counter) {
        const ProjectRecord& source = sources_[i];
        tell(observer_.on_progress,
             RunProgress{i, sources_.size(),
                         "Merging " + std::to_string(i + 1) + "/" +
                             std::to_string(sources_.size()) + ": " + source.name});
        RecordStatus status = RecordStatus::processing;
        result_.sources[i] = status;
        tell(observer_.on_item_started, i);
        try {
            merge_single_project(source, elements, existing_lsd, existing_png, counter, session_);
            status = RecordStatus::succeeded;
            tell(observer_.on_line, "✓ " + source.name + " gemerged");
            ++result_.succeeded;
        } catch (const MergeJournalError&) {
            throw;  // no copy may follow that the journal does not know
        } catch (const RunCancelled& stop) {
            // Its copies are removed again: the source left no trace in the target.
            status = RecordStatus::cancelled;
            tell(observer_.on_line, "⊘ " + source.name + " abgebrochen");
            log_.info("Abgebrochen bei " + source.name + ": " + stop.what());
            result_.cancelled = true;
            ++result_.rolled_back;
        } catch (const std::exception& error) {
            status = RecordStatus::failed;
            result_.errors[i] = error.what();
            tell(observer_.on_line, "✗ Fehler bei " + source.name + ": " + result_.errors[i]);
            log_.error("Fehler bei " + source.name + ": " + result_.errors[i]);
            ++result_.failed;
        }
        result_.sources[i] = status;
        tell(observer_.on_item_finished, i, status);
    }

    void write_statistics(const XmlElement& elements) {
        log_.info("");
        log_.info(separator);
        log_.info("FINALE LSDX STATISTIK");
        log_.info(separator);
        log_.info("  Cluster gesamt: " +
                  std::to_string(count_children_of_type(elements, type_cluster)));
        log_.info("  Scans gesamt: " + std::to_string(count_children_of_type(elements, type_scan)));
    }

    void finish() {
        const std::string succeeded = std::to_string(result_.succeeded);
        const std::string failed = std::to_string(result_.failed);
        if (result_.cancelled) {
            tell(observer_.on_progress,
                 RunProgress{result_.succeeded + result_.failed, sources_.size(),
                             std::string(merge_texts::progress_cancelled)});
            log_.info("=== MERGE ABGEBROCHEN ===");
        } else {
            tell(observer_.on_progress, RunProgress{sources_.size(), sources_.size(),
                                                    std::string(merge_texts::progress_done)});
            log_.info("=== MERGE ABGESCHLOSSEN ===");
        }
        log_.info("Erfolgreich: " + succeeded);
        log_.info("Fehlgeschlagen: " + failed);
        tell(observer_.on_line, "");
        tell(observer_.on_line,
             result_.cancelled ? "=== ABGEBROCHEN ===" : "=== ZUSAMMENFASSUNG ===");
        tell(observer_.on_line, "Erfolgreich: " + succeeded);
        tell(observer_.on_line, "Fehlgeschlagen: " + failed);
        if (result_.cancelled) {
            const std::string rolled_back = std::to_string(result_.rolled_back);
            const std::string not_started = std::to_string(result_.not_started);
            log_.info("Zurückgesetzt: " + rolled_back);
            log_.info("Nicht begonnen: " + not_started);
            tell(observer_.on_line, "Zurückgesetzt: " + rolled_back);
            tell(observer_.on_line, "Nicht begonnen: " + not_started);
        }
        tell(observer_.on_line, "Log: " + result_.log_path);
        result_.end = RunEnd::done;
    }

    const ProjectRecord& target_;
    const std::vector<ProjectRecord>& sources_;
    const RunObserver& observer_;
    const CancelRequest* cancel_;
    MergeRunResult& result_;
    RunLog& log_;
    StepExecutor steps_;
    MergeSession session_;
    std::string backup_;
    std::optional<JournalWriter> journal_;
};

}  // namespace

MergeRunResult run_merge(const ProjectRecord& target, const std::vector<ProjectRecord>& sources,
                         const RunObserver& observer, const CancelRequest* cancel) {
    MergeRunResult result;
    result.sources.assign(sources.size(), RecordStatus::ready);
    result.errors.assign(sources.size(), {});
    // Checked again at the start, as a link planted since the analysis must not steer the run:
    // the target's own files are written and its folders receive the copies. A source is only
    // read, and its files are checked one by one as it is merged.
    std::optional<std::string> link;
    try {
        link = project_link_refusal(target.path, target.pointcloud, target.preview, target.lsdx);
    } catch (const std::exception& error) {
        link = error.what();
    }
    if (link) {
        result.end = RunEnd::refused;
        result.refusal = RefusalReason::link;
        result.message = *link;
        return result;
    }
    // A project whose last run was interrupted stays untouched until it is recovered: its files
    // stand half-way, and the new run's copies would mix with the old run's.
    std::vector<const ProjectRecord*> projects{&target};
    for (const ProjectRecord& source : sources) {
        projects.push_back(&source);
    }
    for (const ProjectRecord* project : projects) {
        if (std::optional<std::string> journal = journal_refusal(project->path)) {
            result.end = RunEnd::refused;
            result.refusal = RefusalReason::journal_left;
            result.message = std::move(*journal);
            return result;
        }
    }
    // A source that is the target, lies in it, holds it or comes twice would merge the target
    // into itself; refused before the log, so nothing at all is written.
    if (std::optional<std::string> refusal = merge_sources_refusal(target, sources)) {
        result.end = RunEnd::refused;
        result.refusal = RefusalReason::invalid_selection;
        result.message = std::move(*refusal);
        return result;
    }
    // Opened once: every copy, removal and the save go through these folders by bare names.
    RunFolders folders;
    try {
        folders = open_run_folders(merge_target_folders(target));
    } catch (const std::exception& error) {
        result.end = RunEnd::refused;
        result.refusal = RefusalReason::cannot_start;
        result.message = error.what();
        return result;
    }
    OpenedLog opened{};
    try {
        opened = setup_merge_logging(target.path);
    } catch (const std::exception& error) {
        result.end = RunEnd::refused;
        result.refusal = RefusalReason::cannot_start;
        result.message = error.what();
        return result;
    }
    RunLog& log = *opened.log;
    result.log_path = opened.path;
    log.info("=== MERGE GESTARTET ===");
    log.info("Stammprojekt: " + target.name);
    log.info("Quellprojekte: " + std::to_string(sources.size()));
    log.info("Log-Datei: " + result.log_path);
    tell(observer.on_text_cleared);
    tell(observer.on_line, "=== MERGE LÄUFT ===");
    tell(observer.on_line, "");
    tell(observer.on_line, "Log: " + result.log_path);
    tell(observer.on_line, "");

    MergeRun run(target, sources, observer, cancel, result, log, folders);
    try {
        run.run();
        if (!result.commit.complete()) {
            result.end = result.commit.stopped_at == CommitStep::none ? RunEnd::done
                                                                      : RunEnd::commit_incomplete;
        }
    } catch (const std::exception& error) {
        result.end = RunEnd::rolled_back;
        result.message = error.what();
        log.error("Kritischer Fehler: " + result.message);
        run.remove_copies_of_run();
        if (result.copies_removed > 0) {
            log.info("Kopien dieses Laufs entfernt: " + std::to_string(result.copies_removed));
        }
        for (const std::string& copy : result.copies_left) {
            log.info("Kopie nicht entfernt: " + copy);
        }
        run.end_journal();
        result.journal_left = run.journal_left();
        result.journal_path = run.journal_path();
    }
    result.log_failure = log.write_failure();
    return result;
}

std::string merge_confirmation_question(std::size_t source_count) {
    return "Möchten Sie wirklich " + std::to_string(source_count) +
           " Projekt(e) in das Stammprojekt mergen?\n\nEin Backup der LSDX-Datei wird "
           "automatisch erstellt.";
}

std::string merge_finished_text(const MergeRunResult& result) {
    std::string text = result.cancelled ? "Abgebrochen!\n\nErfolgreich: "
                                        : "Merge abgeschlossen!\n\nErfolgreich: ";
    text += std::to_string(result.succeeded) + "\nFehlgeschlagen: " + std::to_string(result.failed);
    if (result.cancelled) {
        text += "\nZurückgesetzt: " + std::to_string(result.rolled_back) +
                "\nNicht begonnen: " + std::to_string(result.not_started);
    }
    text += "\n\nDetails siehe: " + result.log_path;
    if (!result.commit.history_kept) {
        text += "\n\n" + commit_failure_text(result.commit);
    }
    if (!result.log_failure.empty()) {
        text += "\n\n" + result.log_failure;
    }
    return text;
}

std::string merge_error_text(const MergeRunResult& result) {
    if (result.end == RunEnd::refused) {
        return "Der Merge konnte nicht gestartet werden:\n" + result.message;
    }
    if (result.end == RunEnd::commit_incomplete) {
        return "Merge ausgeführt (Erfolgreich: " + std::to_string(result.succeeded) +
               ", Fehlgeschlagen: " + std::to_string(result.failed) +
               "), doch nicht abgeschlossen:\n" + commit_failure_text(result.commit);
    }
    std::string text = "Fehler beim Merge:\n" + result.message;
    if (result.copies_removed > 0) {
        text += "\n\nDie " + std::to_string(result.copies_removed) +
                " in diesem Lauf kopierten Dateien wurden wieder entfernt; die LSDX-Datei des "
                "Stammprojekts ist unverändert.";
    }
    if (!result.copies_left.empty()) {
        text += "\n\nDiese kopierten Dateien konnten nicht entfernt werden:";
        for (const std::string& copy : result.copies_left) {
            text += "\n" + copy;
        }
    }
    if (result.journal_left) {
        text += "\n\n" + journal_left_text(result.journal_path);
    }
    return text;
}

}  // namespace trelvane
