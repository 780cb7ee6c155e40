#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_file.h"
#include "journal/run_steps.h"
#include "merge/conflict_name.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/project_record.h"
#include "project/run_log.h"
#include "project/temporary_names.h"
#include "project/xml_element.h"

namespace trelvane {

// What one merge run shares between the sources besides the target document, the name sets and
// the counter.
struct MergeSession {
    ProjectRecord target_project;  // its pointcloud and preview are used
    RunLog* log = nullptr;         // the run's merge log; every engine line goes there at INFO
    // The files this run copied and kept, in the order they were made.
    std::vector<RunEntry> copies;
    CopyProgress on_bytes_copied;  // may be empty
    // The run's journal: each source's planned copies go to it before its first copy, and a
    // mark once the source is merged or its copies are removed again. None: nothing journaled.
    JournalWriter* journal = nullptr;
    // Carries out the copies, their names and their removal in the target's folders. None: each
    // call makes its own over the target's folders.
    StepExecutor* steps = nullptr;
};

// The run's journal could not be written: no further copy may be made, the run must stop.
class MergeJournalError : public Error {
  public:
    using Error::Error;
};

// Carries out a write to the run's journal; its failure becomes a MergeJournalError.
template <typename Write>
auto write_to_journal(const Write& write) -> decltype(write()) {
    try {
        return write();
    } catch (const Error& error) {
        throw MergeJournalError(error.what());
    }
}

// Merges one source into the target document in memory: copies its ".lsd" and ".png" files
// under conflict-free names (free in the name sets and on disk), appends its clusters and scans
// with new UUIDs under the target registration or the target cluster of the same name, and logs
// every step. target_elements may be null (a target LSDX without "Elements"): the source then
// fails after its header, before anything is copied.
//
// Every copy is planned before the first one is made (source file, a free temporary name under
// merge_copy_temp_prefix, the conflict-free destination) and handed to session.journal.
//
// Throws Error with the reason when the source fails, MergeJournalError when the journal fails. A
// failed source leaves no element in the target and none of its copies on disk: the copies it made
// are removed (each logged), while the name sets and the counter keep what they got, so later
// sources are named as they would be. The copies of a merged source are added to session.copies;
// each copy is synced, but not the folder entries that name them.
void merge_single_project(const ProjectRecord& source_project, XmlElement* target_elements,
                          NameSet& existing_lsd, NameSet& existing_png,
                          SuffixCounter& suffix_counter, MergeSession& session);

// The target's folders as a merge into it opens them.
RunFolderPaths merge_target_folders(const ProjectRecord& target);

// Removes copies of this run; returns the paths of those that could not be removed.
std::vector<std::string> remove_copies(StepExecutor& steps, const std::vector<RunEntry>& copies);

}  // namespace trelvane
