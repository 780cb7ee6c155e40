#include "recovery/run_recovery.h"

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "journal/journal_file.h"
#include "journal/run_commit.h"
#include "journal/run_history.h"
#include "journal/run_steps.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/folder_files.h"
#include "project/found_folders.h"
#include "project/links.h"
#include "project/lsdx_document.h"
#include "project/paths.h"
#include "project/run_log.h"
#include "project/temporary_names.h"
#include "recovery/recovery_texts.h"
#include "rename/lsdx_rename.h"

namespace trelvane {

namespace {

constexpr std::string_view roll_back_tag = " (Zurückrollen)";
constexpr std::string_view finish_tag = " (Abschließen)";

std::string_view action_name(RecoveryAction action) {
    return action == RecoveryAction::roll_back ? "Zurückrollen" : "Abschließen";
}

std::string log_path_of(const InterruptedRun& run) {
    const std::string& logged = run.journal.plan.log_path;
    return logged.empty() ? join_path(run.project_root, project_log_file_name) : logged;
}

// Two phases through the run's own temporary names, so no file ever needs a name that another
// one still holds.
void move_files(const InterruptedRun& run, RecoveryAction action, StepExecutor& steps) {
    const bool back = action == RecoveryAction::roll_back;
    const NameState away = back ? NameState::new_name : NameState::old_name;
    std::vector<TwoPhaseRename> renames;
    for (const RenameFinding& finding : run.renames) {
        if (finding.state != away && finding.state != NameState::temporary_name) {
            continue;
        }
        const JournalRename& r = finding.rename;
        const RunEntry to = steps.entry_of(back ? r.old_path : r.new_path);
        const std::string from =
            finding.state == away ? base_name(back ? r.new_path : r.old_path) : std::string();
        renames.push_back({to.folder, from, base_name(r.temporary_path), to.name, r.file_type});
    }
    rename_in_two_phases(steps, renames, back ? roll_back_tag : finish_tag);
}

void remove_entry(StepExecutor& steps, const std::string& path, std::string_view label,
                  std::string_view line) {
    if (path.empty()) {
        return;
    }
    const RunEntry entry = steps.entry_of(path);
    steps.carry_out(
        remove_step(entry.folder, entry.name, std::string(label), std::string(line) + path));
}

void remove_own_file(StepExecutor& steps, const std::string& path) {
    remove_entry(steps, path, "Kopie", "Kopie entfernt: ");
}

// The second link or placeholder a stopped fallback rename left: the file itself stays under
// the name the examination gave it.
void remove_second_name(StepExecutor& steps, const std::string& path) {
    remove_entry(steps, path, "Zweiter Name",
                 "Zweiter Name einer unterbrochenen Umbenennung entfernt: ");
}

void remove_second_names(const InterruptedRun& run, StepExecutor& steps) {
    for (const RenameFinding& finding : run.renames) {
        remove_second_name(steps, finding.second_name);
    }
    for (const RemovalFinding& finding : run.removals) {
        remove_second_name(steps, finding.second_name);
    }
}

void remove_copies(const InterruptedRun& run, StepExecutor& steps) {
    for (const CopyFinding& finding : run.copies) {
        if (finding.state == CopyState::temporary) {
            if (finding.destination_ours) {
                remove_second_name(steps, finding.copy.destination);
            }
            remove_own_file(steps, finding.copy.temporary_path);
        } else if (finding.state == CopyState::complete) {
            remove_own_file(steps, finding.copy.destination);
        }
    }
}

// An undo of a merge: rolled back, its copies come back from their temporary names; finished,
// they are deleted wherever they stand (each was examined to be the merge's own copy).
void settle_removals(const InterruptedRun& run, RecoveryAction action, StepExecutor& steps) {
    for (const RemovalFinding& finding : run.removals) {
        const JournalRemoval& removal = finding.removal;
        if (action == RecoveryAction::roll_back) {
            if (finding.state == RemovalState::temporary_name) {
                const RunEntry copy = steps.entry_of(removal.path);
                steps.carry_out(rename_step(
                    StepKind::rename_to_final, copy.folder, base_name(removal.temporary_path),
                    copy.name, "Kopie", "Kopie: temp → " + copy.name + std::string(roll_back_tag)));
            }
        } else if (finding.state == RemovalState::at_name) {
            remove_own_file(steps, removal.path);
        } else if (finding.state == RemovalState::temporary_name) {
            remove_own_file(steps, removal.temporary_path);
        }
    }
}

using IsStaleName = std::function<bool(std::string_view)>;

// The temporary files write_file_atomically leaves beside target.
IsStaleName save_temporaries_of(const std::string& target) {
    return [name = base_name(target)](std::string_view entry) {
        return is_save_temp_name(entry, name);
    };
}

// The temporary file JournalWriter leaves in the root.
IsStaleName plan_temporaries() {
    return [](std::string_view entry) { return is_plan_temp_name(entry, journal_file_name); };
}

// A stopped atomic save leaves ".{name}.tmp-XXXXXX" beside its file, a stopped journal
// creation ".trelvane-lauf.journal.tmp-XXXXXX" in the root: names only the run itself creates.
void remove_stale_temporaries(StepExecutor& steps, RecordFolder folder,
                              const IsStaleName& is_stale) {
    if (!steps.has(folder)) {
        return;
    }
    for (const std::string& name : steps.list(folder)) {
        if (is_stale(name)) {
            steps.carry_out(
                remove_step(folder, name, "Temporäre Datei",
                            "Temporäre Datei entfernt: " + steps.path_of(folder, name)));
        }
    }
}

// A run stopped while it probed a folder's rename way or a name's characters left the probe;
// a folder is probed before its way is journaled, so a kill in between leaves an unnamed one.
// Only the project's own folders are looked at: one that leads out of the project is not
// touched.
void remove_stale_probes(StepExecutor& steps) {
    for (const RecordFolder folder :
         {RecordFolder::root, RecordFolder::pointcloud, RecordFolder::previews}) {
        remove_stale_temporaries(steps, folder, is_probe_name);
    }
}

// The folders of the interrupted run, opened once: every step of recovery goes through them.
// The previews are looked for beneath the root opened; one leading out is left alone.
RunFolders folders_of(const InterruptedRun& run) {
    OpenFolder root = open_folder(run.project_root, LastLink::follow);
    const std::string pointcloud = lsdx_folder(run.journal.plan.lsdx_path);
    std::optional<std::string> previews =
        previews_to_open(root, pointcloud, PreviewsOut::left_alone);
    return open_run_folders(std::move(root), {run.project_root, pointcloud, std::move(previews),
                                              run.journal.plan.lsdx_path});
}

// A project without a journal: its root, and the point-cloud folder and previews where they
// stay inside it, found beneath the root opened.
RunFolders folders_without_journal(const std::string& root_path) {
    OpenFolder root = open_folder(root_path, LastLink::follow);
    const FoundFolder pointcloud = find_pointcloud_beneath(root);
    if (pointcloud.found() && !pointcloud.leads_out()) {
        std::optional<std::string> previews =
            previews_to_open(root, pointcloud.path, PreviewsOut::left_alone);
        return open_run_folders(std::move(root),
                                {root_path, pointcloud.path, std::move(previews), {}});
    }
    RunFolders folders;
    folders.root = std::move(root);
    return folders;
}

// The bytes the LSDX takes and the line logged once it has them; none when it holds them.
struct LsdxSave {
    std::string bytes;
    std::string line;
};

std::optional<LsdxSave> rolled_back_lsdx(const InterruptedRun& run, const StepExecutor& steps) {
    const JournalPlan& plan = run.journal.plan;
    if (run.lsdx == LsdxState::old_content) {
        return std::nullopt;
    }
    return LsdxSave{steps.read_own_file(plan.backup_path),
                    "LSDX-Datei aus dem Backup wiederhergestellt: " + plan.backup_path};
}

// The run's own rewrite, on the backup's content, logged as the run logs it.
std::optional<LsdxSave> finished_lsdx(const InterruptedRun& run, const StepExecutor& steps,
                                      RunLog& log) {
    const JournalPlan& plan = run.journal.plan;
    if (run.lsdx == LsdxState::new_content) {
        return std::nullopt;
    }
    if (!plan.restore_from.empty()) {
        return LsdxSave{steps.read_own_file(plan.restore_from),
                        "LSDX-Datei aus dem Backup wiederhergestellt: " + plan.restore_from};
    }
    const JournalRewrite& rewrite = *plan.rewrite;
    LsdxDocument document = parse_lsdx(steps.read_own_file(plan.backup_path), plan.backup_path);
    rewrite_lsdx_names(document,
                       {rewrite.cluster_name, rewrite.scan_prefix, rewrite.removed_strings,
                        rewrite.lsd_width, rewrite.png_width},
                       log);
    return LsdxSave{serialize_lsdx(document), "LSDX-Datei erfolgreich aktualisiert"};
}

// What is still out of place after the action; empty when the project is consistent.
std::vector<std::string> remaining_faults(const InterruptedRun& after, RecoveryAction action) {
    std::vector<std::string> faults = after.mismatches;
    const bool back = action == RecoveryAction::roll_back;
    const NameState wanted = back ? NameState::old_name : NameState::new_name;
    for (const RenameFinding& finding : after.renames) {
        if (finding.state != wanted && finding.state != NameState::missing &&
            finding.state != NameState::several_names) {
            faults.push_back("Datei nicht am Ziel: " + finding.rename.old_path);
        }
    }
    for (const CopyFinding& finding : after.copies) {
        if (back && finding.state != CopyState::not_begun && finding.state != CopyState::foreign) {
            faults.push_back("Kopie noch vorhanden: " + finding.copy.destination);
        }
    }
    const RemovalState removal_wanted = back ? RemovalState::at_name : RemovalState::deleted;
    for (const RemovalFinding& finding : after.removals) {
        if (finding.state != removal_wanted) {
            faults.push_back((back ? "Kopie nicht zurück: " : "Kopie noch vorhanden: ") +
                             finding.removal.path);
        }
    }
    const LsdxState lsdx_wanted = back ? LsdxState::old_content : LsdxState::new_content;
    if (after.lsdx != lsdx_wanted && after.mismatches.empty()) {
        faults.push_back("LSDX-Datei nicht im erwarteten Zustand: " + after.journal.plan.lsdx_path);
    }
    return faults;
}

// Throws Error naming what is still out of place after the action.
void check_consistent(const InterruptedRun& run, RecoveryAction action,
                      const std::optional<LsdxSave>& saved) {
    const std::optional<InterruptedRun> after =
        examine_interrupted_run(run.project_root, saved ? &saved->bytes : nullptr);
    const std::vector<std::string> faults =
        after ? remaining_faults(*after, action) : std::vector<std::string>{};
    if (faults.empty()) {
        return;
    }
    std::string message = "Nach dem " + std::string(action_name(action)) +
                          " stimmt das Projekt noch nicht; das Laufjournal bleibt:";
    for (const std::string& fault : faults) {
        message += "\n  ";
        message += fault;
    }
    throw Error(message);
}

void remove_stale_files(const InterruptedRun& run, StepExecutor& steps) {
    const std::string& lsdx = run.journal.plan.lsdx_path;
    remove_stale_temporaries(steps, RecordFolder::pointcloud, save_temporaries_of(lsdx));
    remove_stale_temporaries(steps, RecordFolder::root, plan_temporaries());
    remove_stale_temporaries(steps, RecordFolder::root,
                             save_temporaries_of(run_history_path(run.project_root)));
    remove_stale_probes(steps);
    remove_second_names(run, steps);
}

// The files put where the action wants them, then the run's commit in the order every run
// commits: the LSDX saved, the changed folders synced, what follows the save, the history of
// the run dropped where it no longer stands, the journal removed.
RecoveryResult carry_out(const InterruptedRun& run, RecoveryAction action, RunLog& log) {
    const JournalPlan& plan = run.journal.plan;
    RunFolders folders = folders_of(run);
    // What was examined was read through these folders: recovery works in them or not at all.
    if (identities_of(folders) != run.folders) {
        RecoveryResult result{{RunEnd::refused, RefusalReason::not_the_shown_run,
                               "Die Ordner des Projekts sind nicht mehr die untersuchten: " +
                                   run.project_root + "\nNichts wurde geändert."},
                              {}};
        log.error(result.message);
        return result;
    }
    StepExecutor steps(folders, &log);
    remove_stale_files(run, steps);
    const bool back = action == RecoveryAction::roll_back;
    if (back) {
        remove_copies(run, steps);
        move_files(run, action, steps);
        settle_removals(run, action, steps);
    } else {
        move_files(run, action, steps);
    }
    const std::optional<LsdxSave> saved =
        back ? rolled_back_lsdx(run, steps) : finished_lsdx(run, steps, log);
    std::optional<StagedFileAt> lsdx;
    if (saved) {
        lsdx.emplace(folders.lsdx_folder(), folders.lsdx_name, saved->bytes);
        lsdx->sync();
    }
    RunCommit commit;
    commit.project_root = run.project_root;
    commit.lsdx_at = lsdx ? &*lsdx : nullptr;
    commit.saved_line = saved ? saved->line : std::string();
    commit.steps = &steps;
    commit.journal_found = run.journal.path;
    commit.settle = [&] {
        if (!back) {
            // Deleted only once the LSDX no longer names them.
            settle_removals(run, action, steps);
            steps.sync_changed();
        }
        check_consistent(run, action, saved);
    };
    // A finished undo has used up the run it undid; nothing further can be undone.
    commit.forget_history = !back && plan.kind == RunKind::undo;
    if (back) {
        commit.forget_history_of_backup = plan.backup_path;
    }
    const CommitResult result = commit_run(commit, log);
    if (result.stopped_at == CommitStep::removal_sync) {
        // The journal is gone, but its removal may not outlive a crash.
        const std::string message =
            "Wiederherstellung unvollständig: " + commit_failure_text(result);
        log.error(message);
        return {{RunEnd::incomplete, RefusalReason::none, message}, {}};
    }
    if (result.stopped_at != CommitStep::none) {
        throw Error(result.failure);
    }
    log.info("Wiederherstellung abgeschlossen (" + std::string(action_name(action)) +
             "); Laufjournal entfernt");
    if (!result.history_kept) {
        return {{RunEnd::done, RefusalReason::none,
                 "Die Wiederherstellung ist abgeschlossen, doch der Verlauf des Laufs konnte "
                 "nicht entfernt werden: " +
                     result.history_failure},
                {},
                false};
    }
    return {{RunEnd::done, RefusalReason::none, {}}, {}};
}

// Why the run cannot be recovered the way chosen, none when it can.
std::optional<RecoveryResult> refusal_of(const InterruptedRun& run, RecoveryAction action) {
    if (!run.mismatches.empty()) {
        return RecoveryResult{
            {RunEnd::refused, RefusalReason::disk_disagrees, refusal_message(run)}, run.mismatches};
    }
    const auto not_possible = [](std::string_view why) {
        return RecoveryResult{{RunEnd::refused, RefusalReason::action_not_possible,
                               std::string(why) + " Nichts wurde geändert."},
                              {}};
    };
    if (action == RecoveryAction::roll_back && run.copies_deleted()) {
        return not_possible(
            "Das unterbrochene Rückgängigmachen hat schon Kopien gelöscht; es kann nur "
            "abgeschlossen werden.");
    }
    if (action == RecoveryAction::roll_back && run.history_used_up) {
        return not_possible(
            "Das unterbrochene Rückgängigmachen hat den Verlauf des Laufs schon entfernt; es "
            "kann nur abgeschlossen werden.");
    }
    if (action == RecoveryAction::finish && !run.is_renaming_run()) {
        return not_possible("Ein unterbrochener Merge-Lauf kann nur zurückgerollt werden.");
    }
    return std::nullopt;
}

}  // namespace

RecoveryResult recover_interrupted_run(const std::string& project_root, RecoveryAction action) {
    std::optional<InterruptedRun> run;
    try {
        run = examine_interrupted_run(project_root);
    } catch (const std::exception& error) {
        return {{RunEnd::incomplete, RefusalReason::none, error.what()}, {}};
    }
    if (!run) {
        // A run stopped while its journal was being created changed nothing else.
        try {
            RunFolders folders = folders_without_journal(project_root);
            StepExecutor steps(folders, nullptr);
            remove_stale_temporaries(steps, RecordFolder::root, plan_temporaries());
            remove_unwritten_journal(folders.root);
            remove_stale_probes(steps);
        } catch (const std::exception& error) {
            return {{RunEnd::incomplete, RefusalReason::none, error.what()}, {}};
        }
        return {{RunEnd::nothing_to_do, RefusalReason::none, {}}, {}};
    }
    return recover_examined_run(*run, action);
}

RecoveryResult recover_examined_run(const InterruptedRun& run, RecoveryAction action) {
    RunLog log("Wiederherstellung");
    try {
        log.open(log_path_of(run));
    } catch (const Error&) {
        // A log that cannot be opened never stops recovery; ERROR lines reach standard error.
    }
    if (std::optional<RecoveryResult> refused = refusal_of(run, action)) {
        log.error(refused->message);
        return *refused;
    }
    log.info("Unterbrochener Lauf (" + run_kind_text(run.journal.plan.kind) + ", begonnen " +
             run.journal.plan.started + "): " + std::string(action_name(action)));
    try {
        return carry_out(run, action, log);
    } catch (const std::exception& error) {
        const std::string message =
            "Wiederherstellung fehlgeschlagen: " + std::string(error.what()) +
            "\nDas Laufjournal bleibt; die Wiederherstellung kann wiederholt werden.";
        log.error(message);
        return {{RunEnd::incomplete, RefusalReason::none, message}, {}};
    }
}

}  // namespace trelvane
