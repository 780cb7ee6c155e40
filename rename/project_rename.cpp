#include "rename/project_rename.h"

#include <exception>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/paths.h"

namespace trelvane {

namespace {

constexpr std::string_view lsd_type = "LSD";
constexpr std::string_view png_type = "PNG";

// Both lists are checked before the backup, so a refused project is left exactly as it was.
void refuse_conflicts(const ProjectRenameJob& job) {
    std::string message;
    for (const auto& [type, renames] :
         {std::pair{lsd_type, &job.lsd_renames}, std::pair{png_type, &job.png_renames}}) {
        const std::vector<std::string> conflicts = find_rename_conflicts(*renames);
        if (!conflicts.empty()) {
            message += rename_conflict_message(type, *renames, conflicts) + "\n";
        }
    }
    if (!message.empty()) {
        throw Error(message + "Nichts wurde geändert.");
    }
}

std::string make_logged_backup(const ProjectRenameJob& job, RunLog& log,
                               BackupLogForm backup_log_form) {
    std::string backup = make_lsdx_backup(job.lsdx_path, job.file_stamp);
    log.info("Backup erstellt: " +
             (backup_log_form == BackupLogForm::full_path ? backup : base_name(backup)));
    return backup;
}

[[noreturn]] void roll_back(std::string_view failure, RenameJournal& journal, RunLog& log) {
    try {
        undo_renames(journal, log);
    } catch (const Error& undo_error) {
        throw Error(std::string(failure) + "\n" + undo_error.what());
    }
    throw Error(std::string(failure) + "\nAlle Dateien tragen wieder ihre alten Namen.");
}

}  // namespace

std::string carry_out_project_rename(const ProjectRenameJob& job, RunLog& log,
                                     BackupLogForm backup_log_form) {
    refuse_conflicts(job);
    std::string backup = make_logged_backup(job, log, backup_log_form);
    // Parsed before the first rename, so that a malformed LSDX stops the project unchanged.
    LsdxDocument document = load_lsdx_file(job.lsdx_path);

    RenameJournal journal;
    try {
        safe_rename(job.lsd_renames, log, lsd_type, journal);
        safe_rename(job.png_renames, log, png_type, journal);
        rewrite_lsdx_names(document, job.params, log);
        write_lsdx_file(document, job.lsdx_path);
    } catch (const std::exception& error) {
        roll_back(error.what(), journal, log);
    }
    // Outside the guarded part: once the LSDX is saved, nothing may undo the renames.
    log.info("LSDX-Datei erfolgreich aktualisiert");
    return backup;
}

}  // namespace trelvane
