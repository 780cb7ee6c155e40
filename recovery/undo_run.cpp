#include "recovery/undo_run.h"

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>

#include "journal/journal_file.h"
#include "journal/journal_refusal.h"
#include "journal/own_files.h"
#include "journal/run_commit.h"
#include "journal/run_steps.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/file_kind.h"
#include "project/folder_files.h"
#include "project/found_folders.h"
#include "project/links.h"
#include "project/lsdx_document.h"
#include "project/opened_entries.h"
#include "project/paths.h"
#include "project/temporary_names.h"
#include "project/time_stamps.h"
#include "recovery/merge_undo.h"
#include "recovery/recovery_texts.h"
#include "rename/preview_heads.h"
#include "rename/safe_rename.h"

namespace trelvane {

namespace {

constexpr std::string_view nothing_changed = "Nichts wurde geändert.";

using preview_heads::indent;

// The LSDX's bytes are read by name in the folders opened beneath the root, never by path.
void examine_lsdx(const OpenedRunFolders& examined, const OpenedEntries& entries,
                  const RunHistory& history, std::vector<std::string>& refusals) {
    try {
        if (!entries.stands(history.lsdx_path)) {
            refusals.push_back("LSDX-Datei fehlt: " + history.lsdx_path);
        } else if (const RunFolders& folders = *examined.folders; !holds_saved_lsdx(
                       history, read_file_at(folders.lsdx_folder(), folders.lsdx_name))) {
            refusals.push_back(
                "LSDX-Datei wurde seit dem Lauf verändert (ihr Inhalt ist nicht mehr der, den der "
                "Lauf gespeichert hat; das Backup zurückzuholen würde diese Änderungen "
                "verlieren): " +
                history.lsdx_path);
        }
        if (!entries.stands(history.backup_path)) {
            refusals.push_back("Backup des Laufs fehlt: " + history.backup_path);
        }
    } catch (const std::exception& error) {
        refusals.emplace_back(error.what());
    }
}

void examine_files(const OpenedEntries& entries, const RunHistory& history,
                   std::vector<std::string>& refusals) {
    try {
        for (const HistoryRename& rename : history.renames) {
            if (!entries.stands(rename.new_path)) {
                refusals.push_back("Umbenannte Datei fehlt: " + rename.new_path);
            }
            if (entries.stands(rename.old_path)) {
                refusals.push_back("Unter dem alten Namen steht jetzt eine Datei: " +
                                   rename.old_path);
            }
        }
    } catch (const std::exception& error) {
        refusals.emplace_back(error.what());
    }
}

// The tool's own files swapped for a link since the run: the undo would write through it.
void examine_links(const OpenFolder& root, std::vector<std::string>& refusals) {
    try {
        if (std::optional<std::string> own = own_file_link_in(root)) {
            refusals.push_back(std::move(*own));
        }
    } catch (const std::exception& error) {
        refusals.emplace_back(error.what());
    }
}

// A piece of the project leading out of the root, or the backup swapped for a link since the
// run. The folders the history names were confined to the project when it was read
// (check_history_entries); the opening beneath the root refuses what leads out since.
void examine_opened_links(const OpenedRunFolders& examined, const OpenedEntries& entries,
                          const RunHistory& history, std::vector<std::string>& refusals) {
    if (examined.leads_out()) {
        refusals.push_back(examined.failure);
        return;
    }
    try {
        const std::optional<FileStatus> backup = entries.status(history.backup_path);
        if (backup && backup->symbolic_link) {
            refusals.push_back(own_file_link_message(history.backup_path));
        }
    } catch (const std::exception&) {
        // told by the file checks
    }
}

// The renames back, of one kind of file, in the run's order.
std::vector<Rename> renames_back(const RunHistory& history, FileKind kind) {
    std::vector<Rename> renames;
    for (const HistoryRename& rename : history.renames) {
        if (file_kind_of(rename.file_type) == kind) {
            renames.push_back({rename.new_path, rename.old_path});
        }
    }
    return renames;
}

void append_line(std::string& text, std::string_view line) {
    text += line;
    text += '\n';
}

// The kind label runs straight into "-Dateien", so the two form one word. An empty list still gets
// its heading, with a note that nothing needs renaming, and a blank line closes the block either
// way.
void append_files(std::string& text, std::string_view head, std::string_view kind,
                  const std::vector<Rename>& renames) {
    text += head;
    text += kind;
    if (renames.empty()) {
        append_line(text, "-Dateien: Keine Umbenennung erforderlich");
    } else {
        append_line(text,
                    "-Dateien zurückbenennen (" + std::to_string(renames.size()) + " Dateien):");
        for (const Rename& rename : renames) {
            text += indent;
            append_line(text, base_name(rename.source) + " → " + base_name(rename.target));
        }
    }
    text += '\n';
}

// Two backups with opposite roles meet here. restore_from is the finished run's backup, whose
// content the undo brings back and which recovery writes when it finishes the undo; backup_path is
// the fresh copy of the present LSDX, which recovery writes when it rolls the undo back. Swapping
// them would turn each recovery choice into the other.
JournalPlan undo_journal_plan(const RunHistory& history, const std::string& backup,
                              const std::string& stamp, const std::string& log_path) {
    JournalPlan plan;
    plan.kind = RunKind::undo;
    plan.started = log_line_stamp();
    plan.log_path = log_path;
    plan.lsdx_path = history.lsdx_path;
    plan.backup_path = backup;
    plan.temp_stamp = stamp;
    plan.restore_from = history.backup_path;
    plan.removals = removals_of(history, stamp);
    for (const FileKind kind : file_kinds) {
        for (const Rename& rename : renames_back(history, kind)) {
            // The temporary name is built from the same stamp that is later handed to safe_rename.
            // Recovery looks for files under the journaled names, so both must use one stamp.
            plan.renames.push_back({std::string(file_kind_label(kind)), rename.source,
                                    temporary_name(rename.source, stamp), rename.target});
        }
    }
    return plan;
}

UndoResult refused(std::string message, RefusalReason reason, RunLog& log) {
    log.error("Rückgängig machen abgelehnt: " + message);
    return {{RunEnd::refused, reason, std::move(message)}};
}

// The examination's refusals from before up to now are of the kind given, unless a weightier
// kind came first.
void note_reason(UndoExamination& examination, std::size_t before, RefusalReason reason) {
    if (examination.refusals.size() > before && examination.reason == RefusalReason::none) {
        examination.reason = reason;
    }
}

// A message box cannot show thousands of lines; the preview lists them all.
constexpr std::size_t listed_reasons = 10;

// A file that stands under a name since the run (or two renames onto one name) refuses the
// undo before its first rename, like any renaming run.
void refuse_conflicts(const RunHistory& history) {
    for (const FileKind kind : file_kinds) {
        const std::vector<Rename> renames = renames_back(history, kind);
        if (const std::vector<std::string> conflicts = find_rename_conflicts(renames);
            !conflicts.empty()) {
            throw Error(rename_conflict_message(file_kind_label(kind), renames, conflicts));
        }
    }
}

// The journal's renames of one kind of file, as the executor carries them out.
std::vector<TwoPhaseRename> two_phase_renames(const StepExecutor& steps,
                                              const std::vector<JournalRename>& renames,
                                              FileKind kind) {
    std::vector<TwoPhaseRename> list;
    for (const JournalRename& rename : renames) {
        if (file_kind_of(rename.file_type) != kind) {
            continue;
        }
        const RunEntry from = steps.entry_of(rename.old_path);
        list.push_back({from.folder, from.name, base_name(rename.temporary_path),
                        base_name(rename.new_path), rename.file_type});
    }
    return list;
}

// The run's backup, read by its name in the folder it lies in (never through a link), staged as
// the LSDX in the folder the run opened for it, and synced.
void stage_restored_lsdx(std::optional<StagedFileAt>& lsdx, const RunHistory& history,
                         const StepExecutor& steps) {
    const RunFolders& folders = steps.folders();
    lsdx.emplace(folders.lsdx_folder(), folders.lsdx_name,
                 steps.read_own_file(history.backup_path));
    lsdx->sync();
}

// The restored LSDX committed like every run's save: the used-up history goes before the
// journal. After the save the undo stands; what fails later is reported, never undone.
CommitResult commit_undo(const std::string& root, const RunHistory& history, StagedFileAt& lsdx,
                         const StepExecutor& steps, JournalWriter& journal, RunLog& log,
                         const std::function<void()>& settle = {}) {
    RunCommit commit;
    commit.saved_line = "LSDX-Datei aus dem Backup wiederhergestellt: " + history.backup_path;
    commit.project_root = root;
    commit.lsdx_at = &lsdx;
    commit.steps = &steps;
    commit.forget_history = true;
    commit.journal = &journal;
    commit.marks = {JournalMark::lsdx_saved};
    commit.settle = settle;
    return commit_run(commit, log);
}

UndoResult undo_end(const CommitResult& commit, RunLog& log) {
    if (commit.stopped_at != CommitStep::none) {
        const std::string message = commit_failure_text(commit);
        log.error("Rückgängig machen unvollständig: " + message);
        return {{commit.stopped_at == CommitStep::settle ? RunEnd::incomplete
                                                         : RunEnd::commit_incomplete,
                 RefusalReason::none, message}};
    }
    log.info("Letzter Lauf rückgängig gemacht");
    if (!commit.history_kept) {
        return {{RunEnd::commit_incomplete, RefusalReason::none, commit_failure_text(commit)}};
    }
    return {{RunEnd::done, RefusalReason::none, {}}};
}

// put_back_files brings every file back to where the run left it, or throws.
UndoResult put_back(const std::string& failure, const std::function<void()>& put_back_files,
                    JournalWriter& journal, RunLog& log) {
    try {
        put_back_files();
    } catch (const std::exception& undo_error) {
        const std::string message =
            failure + "\n" + undo_error.what() + "\n" + journal_left_text(journal.path());
        log.error("Rückgängig machen fehlgeschlagen: " + message);
        return {{RunEnd::incomplete, RefusalReason::none, message}};
    }
    try {
        journal.remove();
    } catch (const std::exception& error) {
        log.error(error.what());
    }
    const std::string message =
        failure + "\nAlle Dateien tragen wieder ihre Namen von nach dem Lauf.";
    log.error("Rückgängig machen fehlgeschlagen: " + message);
    return {{RunEnd::rolled_back, RefusalReason::none, message}};
}

// The copies go aside, the LSDX is restored, and only then are the copies deleted: until the
// restore everything can be put back.
UndoResult undo_merge(const std::string& root, const RunHistory& history, const JournalPlan& plan,
                      JournalWriter& journal, RunLog& log, StepExecutor& steps) {
    CopyRemoval copies(plan.removals, steps);
    std::optional<StagedFileAt> lsdx;
    try {
        copies.move_aside();
        journal.mark(JournalMark::renames_done);
        stage_restored_lsdx(lsdx, history, steps);
    } catch (const std::exception& error) {
        lsdx.reset();
        return put_back(
            error.what(), [&] { copies.put_back(); }, journal, log);
    }
    const CommitResult commit =
        commit_undo(root, history, *lsdx, steps, journal, log, [&] { copies.delete_aside(); });
    if (!commit.saved()) {
        lsdx.reset();
        return put_back(
            commit.failure, [&] { copies.put_back(); }, journal, log);
    }
    return undo_end(commit, log);
}

// The undo's own lines go to the log it writes (a merge undo opens a new merge log); recovery
// of a killed undo adds its lines there.
std::string undo_log_path(const std::string& root, const RunHistory& history, const RunLog& log) {
    // An empty log path means that no log file is open. The history's own log is used then, and
    // the project log in the root when the history names none.
    if (history.kind == RunKind::merge && !log.path().empty()) {
        return log.path();
    }
    return history.log_path.empty() ? join_path(root, project_log_file_name) : history.log_path;
}

// An examination and the folders it read through, for the undo to work in.
struct ExaminedUndo {
    UndoExamination examination;
    OpenedRunFolders opened;
};

// Reads the history and examines the disk through the folders opened once beneath the root.
ExaminedUndo examine_in_folders(const std::string& project_root) {
    ExaminedUndo examined;
    UndoExamination& examination = examined.examination;
    examination.project_root = project_root;
    OpenFolder root;
    ProjectFoldersFound found;  // by the history's check, kept open for the examination
    try {
        // Opened once: the history and the LSDX are read through it, not by the path again.
        std::optional<OpenFolder> opened = open_folder_if_present(project_root, LastLink::follow);
        if (!opened) {
            return examined;
        }
        root = std::move(*opened);
        examination.history = read_last_finished_run(root, found);
        if (!examination.history) {
            return examined;
        }
        if (std::optional<std::string> journal = journal_refusal(root)) {
            examination.refusals.push_back(std::move(*journal));
            examination.reason = RefusalReason::journal_left;
        }
    } catch (const std::exception& error) {
        examination.refusals.emplace_back(error.what());
        examination.reason = RefusalReason::damaged_record;
        return examined;
    }
    const RunHistory& history = *examination.history;
    std::vector<std::string>& refusals = examination.refusals;
    const std::size_t before_links = refusals.size();
    examine_links(root, refusals);
    // A Previews folder leading out of the root is refused by the opening.
    examined.opened =
        open_found_folders(std::move(root), std::move(found), lsdx_folder(history.lsdx_path),
                           history.lsdx_path, PreviewsOut::refused);
    const OpenedEntries entries(examined.opened);
    examine_opened_links(examined.opened, entries, history, refusals);
    if (refusals.size() > before_links) {
        note_reason(examination, before_links, RefusalReason::link);
        return examined;  // nothing is looked at through a link out of the project
    }
    examine_lsdx(examined.opened, entries, history, refusals);
    examine_files(entries, history, refusals);
    examine_merge_copies(entries, history, refusals);
    note_reason(examination, before_links, RefusalReason::disk_disagrees);
    if (examined.opened.folders) {
        try {
            examination.folders = identities_of(*examined.opened.folders);
        } catch (const std::exception& error) {
            refusals.emplace_back(error.what());
            note_reason(examination, before_links, RefusalReason::disk_disagrees);
        }
    }
    return examined;
}

}  // namespace

std::string_view undo_done_message(const UndoExamination& examination) {
    return examination.history && examination.history->kind == RunKind::merge ? merge_undo_done_text
                                                                              : undo_done_text;
}

UndoExamination examine_undo(const std::string& project_root) {
    return examine_in_folders(project_root).examination;
}

std::string undo_refusal_text(const UndoExamination& examination) {
    if (examination.refusals.empty()) {
        return "Kein abgeschlossener Lauf, der rückgängig gemacht werden kann. " +
               std::string(nothing_changed);
    }
    const std::vector<std::string>& reasons = examination.refusals;
    std::string text = "Der letzte Lauf kann nicht rückgängig gemacht werden:";
    // With 13 reasons, ten are listed and the last line says "... und 3 weitere"; with exactly ten
    // there is no such line.
    for (std::size_t i = 0; i < reasons.size() && i < listed_reasons; ++i) {
        text += "\n  " + reasons[i];
    }
    if (reasons.size() > listed_reasons) {
        text += "\n  ... und " + std::to_string(reasons.size() - listed_reasons) + " weitere";
    }
    return text + "\n" + std::string(nothing_changed);
}

std::string undo_preview_text(const UndoExamination& examination) {
    std::string text;
    append_line(text, "=== RÜCKGÄNGIG MACHEN DES LETZTEN LAUFS ===");
    text += '\n';
    // Without a history there is no plan to show: the text ends here, or after the reasons when
    // the history could not be read. A history with refusals gets both, the reasons first and then
    // the steps the undo would take.
    if (!examination.history) {
        if (examination.refusals.empty()) {
            append_line(text, "Kein abgeschlossener Lauf, der rückgängig gemacht werden kann.");
            return text;
        }
    }
    if (!examination.refusals.empty()) {
        text += preview_heads::warning;
        append_line(text, "Rückgängig machen nicht möglich:");
        for (const std::string& reason : examination.refusals) {
            text += indent;
            append_line(text, reason);
        }
        text += '\n';
    }
    if (!examination.history) {
        return text;
    }
    const RunHistory& history = *examination.history;
    append_line(text, "Lauf: " + run_kind_text(history.kind) + ", beendet " + history.finished);
    text += '\n';
    std::size_t files = 0;
    if (history.kind == RunKind::merge) {
        files = append_copies_to_remove(text, history);
    } else {
        const std::vector<Rename> lsd = renames_back(history, FileKind::lsd);
        const std::vector<Rename> png = renames_back(history, FileKind::png);
        append_files(text, preview_heads::lsd, file_kind_label(FileKind::lsd), lsd);
        append_files(text, preview_heads::png, file_kind_label(FileKind::png), png);
        files = lsd.size() + png.size();
    }
    text += preview_heads::lsdx;
    append_line(text, "LSDX-Datei aus dem Backup des Laufs wiederherstellen:");
    text += indent;
    append_line(text, base_name(history.backup_path) + " → " + base_name(history.lsdx_path));
    text += indent;
    append_line(text, "- Zuvor wird ein Backup der jetzigen LSDX-Datei erstellt");
    text += '\n';
    append_line(text, "=== ZUSAMMENFASSUNG ===");
    // The 2 covers the LSDX steps named above, the restore and the backup made before it. Three
    // LSD and three PNG renames give 3 + 3 + 2 = 8.
    append_line(text, "Gesamtänderungen: " + std::to_string(files + 2));
    return text;
}

UndoResult undo_last_run(const UndoExamination& shown, RunLog& log, StepRecorder* also) {
    const std::string& root = shown.project_root;
    std::string backup;
    std::optional<JournalWriter> journal;
    JournalPlan plan;
    RunFolders folders;
    try {
        ExaminedUndo examined = examine_in_folders(root);
        const UndoExamination& now = examined.examination;
        if (!now.can_undo()) {
            return refused(undo_refusal_text(now),
                           now.history ? now.reason : RefusalReason::nothing_to_do, log);
        }
        if (!shown.history ||
            format_run_history(*shown.history, root) != format_run_history(*now.history, root)) {
            return refused(
                "Der letzte Lauf ist nicht mehr der angezeigte. " + std::string(nothing_changed),
                RefusalReason::not_the_shown_run, log);
        }
        // What was shown was read through these folders: the undo works in them or not at all.
        if (now.folders != shown.folders || !examined.opened.folders) {
            return refused("Die Ordner des Projekts sind nicht mehr die angezeigten: " + root +
                               "\n" + std::string(nothing_changed),
                           RefusalReason::not_the_shown_run, log);
        }
        folders = std::move(*examined.opened.folders);
        const RunHistory& history = *now.history;
        log.info("Rückgängig machen des letzten Laufs (" + run_kind_text(history.kind) +
                 ", beendet " + history.finished + ")");
        backup = folders.pointcloud.path_of(
            make_lsdx_backup_at(folders.lsdx_folder(), folders.lsdx_name, folders.pointcloud,
                                base_name(history.lsdx_path), file_stamp(), CopySync::by_caller));
        log.info("Backup erstellt: " + backup);
        const std::string stamp = temp_stamp();
        plan = undo_journal_plan(history, backup, stamp, undo_log_path(root, history, log));
        // Written whole and synced before the first rename, with the backup's folder entry.
        journal.emplace(root, plan, std::vector<std::string>{backup}, &folders);
    } catch (const std::exception& error) {
        const bool journal = dynamic_cast<const JournalExistsError*>(&error) != nullptr;
        return refused(std::string(error.what()) + "\n" + std::string(nothing_changed),
                       journal ? RefusalReason::journal_left : RefusalReason::cannot_start, log);
    }

    const RunHistory& history = *shown.history;
    StepExecutor steps(folders, &log, also);
    if (history.kind == RunKind::merge) {
        return undo_merge(root, history, plan, *journal, log, steps);
    }
    std::optional<StagedFileAt> lsdx;
    try {
        refuse_conflicts(history);
        for (const FileKind kind : file_kinds) {
            rename_in_two_phases(steps, two_phase_renames(steps, plan.renames, kind));
        }
        steps.sync_changed();
        journal->mark(JournalMark::renames_done);
        stage_restored_lsdx(lsdx, history, steps);
    } catch (const std::exception& error) {
        lsdx.reset();
        return put_back(
            error.what(), [&] { steps.put_back(); }, *journal, log);
    }
    const CommitResult commit = commit_undo(root, history, *lsdx, steps, *journal, log);
    if (!commit.saved()) {
        lsdx.reset();
        return put_back(
            commit.failure, [&] { steps.put_back(); }, *journal, log);
    }
    return undo_end(commit, log);
}

UndoResult undo_last_run_in_its_log(const UndoExamination& shown, StepRecorder* also) {
    OpenedLog opened;
    try {
        opened = shown.history && shown.history->kind == RunKind::merge
                     ? setup_merge_logging(shown.project_root)
                     : setup_logging(shown.project_root);
    } catch (const std::exception& error) {
        return {{RunEnd::refused, RefusalReason::cannot_start,
                 std::string(error.what()) + "\n" + std::string(nothing_changed)}};
    }
    return undo_last_run(shown, *opened.log, also);
}

}  // namespace trelvane
