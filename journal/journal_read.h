#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "journal/journal_records.h"
#include "project/found_folders.h"
#include "project/open_folder.h"

namespace trelvane {

// A record file of the tool (the journal, the history) by its bare name in the root the caller
// holds open, never through a link: a root swapped for a link after it was opened cannot hand
// over another project's record. None when nothing stands there. Throws Error naming the file
// when it cannot be examined or read.
std::optional<std::string> read_own_record_at(const OpenFolder& root, std::string_view name);

// read_run_journal through the opened root. None when the project has none (or only the empty
// placeholder of a rename into place). Throws Error when it cannot be read or is damaged.
std::optional<RunJournal> read_run_journal_at(const OpenFolder& root);
// The same; the folders its check found beneath the root stay in found for what follows.
std::optional<RunJournal> read_run_journal_at(const OpenFolder& root, ProjectFoldersFound& found);

}  // namespace trelvane
