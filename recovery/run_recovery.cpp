#include "recovery/run_recovery.h"

#include <exception>
#include <functional>
#include <set>

#include "journal/journal_file.h"
#include "journal/run_history.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/links.h"
#include "project/lsdx_document.h"
#include "project/no_replace_rename.h"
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

void logged_rename(const std::string& from, const std::string& to, RunLog& log,
                   const std::string& line, ChangedFolders& touched) {
    rename_no_replace(from, to);
    touched.add(to);
    log.info(line);
}

// Two phases through the run's own temporary names, so no file ever needs a name that another
// one still holds.
void move_files(const InterruptedRun& run, RecoveryAction action, RunLog& log,
                ChangedFolders& touched) {
    const bool back = action == RecoveryAction::roll_back;
    const NameState away = back ? NameState::new_name : NameState::old_name;
    const std::string_view tag = back ? roll_back_tag : finish_tag;
    for (const RenameFinding& finding : run.renames) {
        const JournalRename& r = finding.rename;
        if (finding.state == away) {
            const std::string& from = back ? r.new_path : r.old_path;
            logged_rename(from, r.temporary_path, log,
                          r.file_type + ": " + base_name(from) + " → temp" + std::string(tag),
                          touched);
        }
    }
    for (const RenameFinding& finding : run.renames) {
        const JournalRename& r = finding.rename;
        if (finding.state == away || finding.state == NameState::temporary_name) {
            const std::string& to = back ? r.old_path : r.new_path;
            logged_rename(r.temporary_path, to, log,
                          r.file_type + ": temp → " + base_name(to) + std::string(tag), touched);
        }
    }
}

void remove_own_file(const std::string& path, RunLog& log, ChangedFolders& touched) {
    if (const int err = remove_file_or_errno(path); err != 0) {
        throw_file_error("Kopie kann nicht entfernt werden", path, err);
    }
    touched.add(path);
    log.info("Kopie entfernt: " + path);
}

// The second link or placeholder a stopped fallback rename left: the file itself stays under
// the name the examination gave it.
void remove_second_name(const std::string& path, RunLog& log, ChangedFolders& touched) {
    if (path.empty()) {
        return;
    }
    if (const int err = remove_file_or_errno(path); err != 0) {
        throw_file_error("Zweiter Name kann nicht entfernt werden", path, err);
    }
    touched.add(path);
    log.info("Zweiter Name einer unterbrochenen Umbenennung entfernt: " + path);
}

void remove_second_names(const InterruptedRun& run, RunLog& log, ChangedFolders& touched) {
    for (const RenameFinding& finding : run.renames) {
        remove_second_name(finding.second_name, log, touched);
    }
    for (const RemovalFinding& finding : run.removals) {
        remove_second_name(finding.second_name, log, touched);
    }
}

void remove_copies(const InterruptedRun& run, RunLog& log, ChangedFolders& touched) {
    for (const CopyFinding& finding : run.copies) {
        if (finding.state == CopyState::temporary) {
            if (finding.destination_ours) {
                remove_second_name(finding.copy.destination, log, touched);
            }
            remove_own_file(finding.copy.temporary_path, log, touched);
        } else if (finding.state == CopyState::complete) {
            remove_own_file(finding.copy.destination, log, touched);
        }
    }
}

// An undo of a merge: rolled back, its copies come back from their temporary names; finished,
// they are deleted wherever they stand (each was examined to be the merge's own copy).
void settle_removals(const InterruptedRun& run, RecoveryAction action, RunLog& log,
                     ChangedFolders& touched) {
    for (const RemovalFinding& finding : run.removals) {
        const JournalRemoval& removal = finding.removal;
        if (action == RecoveryAction::roll_back) {
            if (finding.state == RemovalState::temporary_name) {
                logged_rename(
                    removal.temporary_path, removal.path, log,
                    "Kopie: temp → " + base_name(removal.path) + std::string(roll_back_tag),
                    touched);
            }
        } else if (finding.state == RemovalState::at_name) {
            remove_own_file(removal.path, log, touched);
        } else if (finding.state == RemovalState::temporary_name) {
            remove_own_file(removal.temporary_path, log, touched);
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
void remove_stale_temporaries(const std::string& folder, const IsStaleName& is_stale, RunLog& log,
                              ChangedFolders& touched) {
    if (!is_folder(folder)) {
        return;
    }
    for (const std::string& name : list_folder(folder)) {
        if (is_stale(name)) {
            const std::string path = join_path(folder, name);
            if (const int err = remove_file_or_errno(path); err != 0) {
                throw_file_error("Temporäre Datei kann nicht entfernt werden", path, err);
            }
            touched.add(path);
            log.info("Temporäre Datei entfernt: " + path);
        }
    }
}

// A run stopped while it probed a folder's rename way or a name's characters left the probe.
void remove_stale_probes(const std::string& folder, RunLog& log, ChangedFolders& touched) {
    remove_stale_temporaries(folder, is_probe_name, log, touched);
}

void remove_stale_probes(const InterruptedRun& run, RunLog& log, ChangedFolders& touched) {
    std::set<std::string> folders{run.project_root, parent_folder(run.journal.plan.lsdx_path)};
    for (const JournalRenameWay& way : run.journal.rename_ways) {
        folders.insert(way.folder);
    }
    // A folder is probed before its way is journaled: a kill in between leaves an unnamed probe.
    for (const JournalSource& source : run.journal.sources) {
        for (const JournalCopy& copy : source.copies) {
            folders.insert(parent_folder(copy.destination));
        }
    }
    if (const std::optional<std::string> preview =
            find_preview_folder(parent_folder(run.journal.plan.lsdx_path));
        preview && resolves_within(*preview, run.project_root)) {
        folders.insert(*preview);
    }
    for (const std::string& folder : folders) {
        remove_stale_probes(folder, log, touched);
    }
}

// A run killed while it probed its folders, before its journal was in place, left the probes in
// the project's own folders; a folder that leads out of the project is not touched.
void remove_probes_of_unjournaled_run(const std::string& project_root, RunLog& log,
                                      ChangedFolders& touched) {
    remove_stale_probes(project_root, log, touched);
    const std::optional<std::string> pointcloud = find_pointcloud_folder(project_root);
    if (!pointcloud || !resolves_within(*pointcloud, project_root)) {
        return;
    }
    remove_stale_probes(*pointcloud, log, touched);
    const std::optional<std::string> preview = find_preview_folder(*pointcloud);
    if (preview && resolves_within(*preview, project_root)) {
        remove_stale_probes(*preview, log, touched);
    }
}

void restore_lsdx(const InterruptedRun& run, RunLog& log) {
    const JournalPlan& plan = run.journal.plan;
    if (run.lsdx == LsdxState::old_content) {
        return;
    }
    write_file_atomically(plan.lsdx_path, read_own_file(plan.backup_path));
    log.info("LSDX-Datei aus dem Backup wiederhergestellt: " + plan.backup_path);
}

// The run's own rewrite, on the backup's content, logged as the run logs it. Returns the bytes
// saved, none when the LSDX had them already.
std::optional<std::string> finish_lsdx(const InterruptedRun& run, RunLog& log) {
    const JournalPlan& plan = run.journal.plan;
    if (run.lsdx == LsdxState::new_content) {
        return std::nullopt;
    }
    if (!plan.restore_from.empty()) {
        std::string bytes = read_own_file(plan.restore_from);
        write_file_atomically(plan.lsdx_path, bytes);
        log.info("LSDX-Datei aus dem Backup wiederhergestellt: " + plan.restore_from);
        return bytes;
    }
    const JournalRewrite& rewrite = *plan.rewrite;
    LsdxDocument document = load_lsdx_file(plan.backup_path);
    rewrite_lsdx_names(document,
                       {rewrite.cluster_name, rewrite.scan_prefix, rewrite.removed_strings,
                        rewrite.lsd_width, rewrite.png_width},
                       log);
    std::string bytes = serialize_lsdx(document);
    write_file_atomically(plan.lsdx_path, bytes);
    log.info("LSDX-Datei erfolgreich aktualisiert");
    return bytes;
}

// A run killed after its history went in place and before its journal went: rolled back, the
// history would name renames and copies that no longer stand. Each run makes its own backup,
// so the backup tells the run's history from an older one, which stays.
void forget_history_of_rolled_back_run(const InterruptedRun& run, RunLog& log) {
    std::optional<RunHistory> history;
    try {
        history = read_last_finished_run(run.project_root);
    } catch (const std::exception& error) {
        log.error(error.what());  // a damaged history is refused by the undo itself
        return;
    }
    if (history && history->backup_path == run.journal.plan.backup_path) {
        forget_last_finished_run(run.project_root);
        log.info("Verlauf des zurückgerollten Laufs entfernt");
    }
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

RecoveryResult carry_out(const InterruptedRun& run, RecoveryAction action, RunLog& log) {
    ChangedFolders touched;
    const std::string& lsdx = run.journal.plan.lsdx_path;
    touched.add(lsdx);
    remove_stale_temporaries(parent_folder(lsdx), save_temporaries_of(lsdx), log, touched);
    remove_stale_temporaries(run.project_root, plan_temporaries(), log, touched);
    remove_stale_temporaries(run.project_root,
                             save_temporaries_of(run_history_path(run.project_root)), log, touched);
    remove_stale_probes(run, log, touched);
    remove_second_names(run, log, touched);
    std::optional<std::string> saved;
    if (action == RecoveryAction::roll_back) {
        remove_copies(run, log, touched);
        move_files(run, action, log, touched);
        settle_removals(run, action, log, touched);
        restore_lsdx(run, log);
    } else {
        move_files(run, action, log, touched);
        saved = finish_lsdx(run, log);
        // Deleted only once the LSDX no longer names them.
        settle_removals(run, action, log, touched);
    }
    touched.sync();

    const std::optional<InterruptedRun> after =
        examine_interrupted_run(run.project_root, saved ? &*saved : nullptr);
    const std::vector<std::string> faults =
        after ? remaining_faults(*after, action) : std::vector<std::string>{};
    if (!faults.empty()) {
        std::string message = "Nach dem " + std::string(action_name(action)) +
                              " stimmt das Projekt noch nicht; das Laufjournal bleibt:";
        for (const std::string& fault : faults) {
            message += "\n  ";
            message += fault;
        }
        throw Error(message);
    }
    // A finished undo has used up the run it undid; nothing further can be undone.
    if (run.journal.plan.kind == RunKind::undo && action == RecoveryAction::finish) {
        forget_last_finished_run(run.project_root);
    }
    if (action == RecoveryAction::roll_back) {
        forget_history_of_rolled_back_run(run, log);
    }
    remove_run_journal(run.project_root);
    log.info("Wiederherstellung abgeschlossen (" + std::string(action_name(action)) +
             "); Laufjournal entfernt");
    return {RecoveryStatus::recovered, {}, {}};
}

}  // namespace

RecoveryResult recover_interrupted_run(const std::string& project_root, RecoveryAction action) {
    std::optional<InterruptedRun> run;
    try {
        run = examine_interrupted_run(project_root);
    } catch (const std::exception& error) {
        return {RecoveryStatus::failed, {}, error.what()};
    }
    if (!run) {
        // A run stopped while its journal was being created changed nothing else.
        try {
            RunLog unwritten("Wiederherstellung-ohne-Journal");
            ChangedFolders touched;
            remove_stale_temporaries(project_root, plan_temporaries(), unwritten, touched);
            remove_unwritten_journal(project_root);
            remove_probes_of_unjournaled_run(project_root, unwritten, touched);
        } catch (const std::exception& error) {
            return {RecoveryStatus::failed, {}, error.what()};
        }
        return {RecoveryStatus::no_journal, {}, {}};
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
    if (!run.mismatches.empty()) {
        RecoveryResult result{RecoveryStatus::refused, run.mismatches, refusal_message(run)};
        log.error(result.message);
        return result;
    }
    if (action == RecoveryAction::roll_back && run.copies_deleted()) {
        RecoveryResult result{RecoveryStatus::refused,
                              {},
                              "Das unterbrochene Rückgängigmachen hat schon Kopien gelöscht; es "
                              "kann nur abgeschlossen werden. Nichts wurde geändert."};
        log.error(result.message);
        return result;
    }
    if (action == RecoveryAction::roll_back && run.history_used_up) {
        RecoveryResult result{RecoveryStatus::refused,
                              {},
                              "Das unterbrochene Rückgängigmachen hat den Verlauf des Laufs schon "
                              "entfernt; es kann nur abgeschlossen werden. Nichts wurde geändert."};
        log.error(result.message);
        return result;
    }
    if (action == RecoveryAction::finish && !run.is_renaming_run()) {
        RecoveryResult result{RecoveryStatus::refused,
                              {},
                              "Ein unterbrochener Merge-Lauf kann nur zurückgerollt werden. "
                              "Nichts wurde geändert."};
        log.error(result.message);
        return result;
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
        return {RecoveryStatus::failed, {}, message};
    }
}

}  // namespace trelvane
