#pragma once

#include <string>
#include <string_view>

#include "journal/journal_records.h"
#include "journal/run_history.h"
#include "project/found_folders.h"
#include "project/open_folder.h"

namespace trelvane {

// A journal or history read from disk is untrusted input: a hand-written one must not steer
// recovery or an undo to a file outside the project. Each entry must be a bare name (not empty,
// no "/", not "." or "..", no control byte) in the one folder its kind belongs in (the log in the
// root; the LSDX, its backups and the LSD files in the point-cloud folder as discovery finds it;
// the PNG files in its "Previews"), must be a name the run could have made, and must appear only
// once; a folder an entry lies in must not be a link leading out of the root. Paths come back as
// the folder joined with the name (an absolute path of the current format that lies in the
// project is taken as relative to its root). Anything else throws Error naming the record file
// and the entry; nothing is changed on disk. The folders are looked for and confined beneath
// the root the record was read from, never by their paths; found keeps them open for what
// follows.
void check_journal_entries(RunJournal& journal, const OpenFolder& root, ProjectFoldersFound& found);
void check_history_entries(RunHistory& history, const OpenFolder& root, ProjectFoldersFound& found,
                           const std::string& history_path);

// Whether a record can name a file of this name: not empty, no "/", not "." or "..", no control
// byte. A run that is to be undone or recovered must give no file another name.
bool is_record_name(std::string_view name);

}  // namespace trelvane
