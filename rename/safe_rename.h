#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/run_log.h"
#include "rename/scan_numbering.h"

namespace trelvane {

struct Rename {
    std::string source;
    std::string target;
};

// "<folder>/<old name>" -> "<folder>/<new name>" for each mapping entry, in mapping order.
std::vector<Rename> renames_in_folder(const std::string& folder, const FileMapping& mapping);

// Targets that would replace a file: a target that exists and is not itself a source of the
// list, or one target for two renames. One German line per conflict, naming the file.
std::vector<std::string> find_rename_conflicts(const std::vector<Rename>& renames);

// Every physical rename made for one project, so that a failure can put all names back.
struct RenameJournal {
    struct Step {
        std::string from;
        std::string to;
        std::string file_type;
    };
    std::vector<Step> steps;
};

// Two-phase rename through "<source>_temp_<temp stamp>" names, never replacing a file. Refuses
// the whole list (throws Error, nothing renamed) when find_rename_conflicts finds any. Each
// successful rename is logged and entered into the journal; the first failure throws Error.
void safe_rename(const std::vector<Rename>& renames, RunLog& log, std::string_view file_type,
                 RenameJournal& journal);

// Undoes the journal in reverse order, logging each undo. Throws Error naming both the failed
// undo and the files still under temporary or new names when an undo fails.
void undo_renames(RenameJournal& journal, RunLog& log);

}  // namespace trelvane
