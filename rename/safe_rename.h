#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "journal/run_steps.h"
#include "project/folder_snapshot.h"
#include "project/run_folders.h"
#include "rename/scan_numbering.h"

namespace trelvane {

// One file rename: full source path -> full target path.
struct Rename {
    std::string source;
    std::string target;
};

// "<folder>/<old name>" -> "<folder>/<new name>".
Rename rename_in_folder(const std::string& folder, const FileRename& entry);
// The same for each mapping entry, in mapping order.
std::vector<Rename> renames_in_folder(const std::string& folder, const FileMapping& mapping);

// Targets that would replace a file, among the renames whose source exists (the others are
// passed over by safe_rename and threaten nothing): a target that exists (a broken link
// counts) and is not itself a source of the list, or one target for two renames. One German
// line per conflict, naming the files without folder, in list order of the targets:
// "P_01.lsd existiert bereits", "1.lsd und 01.lsd würden beide P_01.lsd heißen", then per
// folder the first target name its disk refuses, probed with a file created and removed again:
// "P:1_01.lsd: Name vom Datenträger abgelehnt (...)", and each probe file the disk would not let
// go of (left_probe_text, with its path). Empty when the list is safe. Renames nothing.
std::vector<std::string> find_rename_conflicts(const std::vector<Rename>& renames);
// The same against the folders as the snapshot shows them.
// With folders (a run's, opened at its start), the disk's refusals are probed through them.
std::vector<std::string> find_rename_conflicts(const std::vector<Rename>& renames,
                                               FolderSnapshot& snapshot,
                                               const RunFolders* folders = nullptr);

// "Umbenennung der {file_type}-Dateien abgelehnt[ in {folder}]:" followed by one indented line
// per conflict; the folder is named when all targets lie in one.
std::string rename_conflict_message(std::string_view file_type, const std::vector<Rename>& renames,
                                    const std::vector<std::string>& conflicts);

// Two-phase rename through "<source path>_temp_<temp stamp>" names (one stamp per call), never
// replacing a file, carried out by the run's executor through the folders it opened (each
// target in its source's folder, by bare names; a path in none of them fails).
// - Before the first rename the whole list is checked (find_rename_conflicts, plus temporary
//   names that already exist); any conflict throws Error and nothing is renamed.
// - Phase one, in list order: each existing source goes to its temporary name, logged
//   "{file_type}: {old file name} → temp"; a missing source is passed over silently.
// - Phase two, same order: each temporary name goes to its target, logged
//   "{file_type}: temp → {new file name}".
// Lines are INFO and follow successful renames only. The executor keeps every rename (intent,
// rename, result to its recorder); the first failing rename throws its Error unchanged and
// nothing is undone here (the caller decides, see StepExecutor::put_back).
//
// A caller that has just checked the list with find_rename_conflicts passes done_by_caller, so
// the folders are not searched for the same conflicts twice; taken temporary names are still
// checked, and rename_no_replace_at fails rather than replace a file that appeared in between.
// Given the snapshot of that check, the renames go by it (a source gone since then fails its
// rename) and the folders are not listed again.
// temp_stamp: a journaled run fixes its stamp before the first rename; empty takes a fresh one.
enum class ConflictCheck { before_renaming, done_by_caller };
void safe_rename(const std::vector<Rename>& renames, std::string_view file_type,
                 StepExecutor& steps, ConflictCheck check = ConflictCheck::before_renaming,
                 std::string_view temp_stamp = {}, FolderSnapshot* checked = nullptr);

}  // namespace trelvane
