/*
 * Loads the run journal through a root the caller already holds open: the text is read, parsed,
 * then checked against the project's folders. A missing or empty journal comes back as nullopt,
 * whereas a damaged one throws.
 */
#include "journal/journal_read.h"

#include <cerrno>

#include "journal/journal_format.h"
#include "journal/record_entries.h"
#include "project/errors.h"
#include "project/folder_files.h"

namespace trelvane {

std::optional<std::string> read_own_record_at(const OpenFolder& root, std::string_view name) {
    FileStatus status;
    if (const int err = status_at_or_errno(root, name, status); err != 0) {
        // Just these two errors mean absence. Any other, such as EACCES, has to throw, or an
        // existing journal would pass for none.
        if (err == ENOENT || err == ENOTDIR) {
            return std::nullopt;
        }
        throw_file_error("Datei kann nicht geprüft werden", root.path_of(name), err);
    }
    return read_file_at(root, name);
}

std::optional<RunJournal> read_run_journal_at(const OpenFolder& root) {
    ProjectFoldersFound found;
    return read_run_journal_at(root, found);
}

std::optional<RunJournal> read_run_journal_at(const OpenFolder& root, ProjectFoldersFound& found) {
    const std::optional<std::string> text = read_own_record_at(root, journal_file_name);
    // A plan is never empty, but the placeholder of a no-replace rename into place is.
    if (!text || text->empty()) {
        return std::nullopt;
    }
    RunJournal journal = parse_journal(*text, root.path(), root.path_of(journal_file_name));
    check_journal_entries(journal, root, found);
    return journal;
}

}  // namespace trelvane
