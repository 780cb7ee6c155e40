#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_records.h"
#include "journal/record_names.h"

namespace trelvane {

// The journal is UTF-8 text, one record per line: a keyword and its fields, separated by tabs.
// In a field "%", tab, line feed, carriage return and every other control character are
// written as "%" and two upper-case hex digits, so any file name survives the round trip and
// the file stays readable in an editor.
// The name of a kind of run in journals and histories ("einzelprojekt", ...), and back; none for
// a name that is no kind.
std::string_view run_kind_name(RunKind kind);
std::optional<RunKind> run_kind_of_name(std::string_view name);

std::string escape_journal_field(std::string_view field);
// The same, appended to text.
void append_journal_field(std::string& text, std::string_view field);

// The size and the modification time "{seconds}.{nanoseconds, nine digits}" as two fields, and
// back; none when a field is malformed.
std::string size_field(const FileSizeAndTime& stamp);
std::string modification_time_field(const FileSizeAndTime& stamp);
std::optional<FileSizeAndTime> size_and_time_of_fields(std::string_view size,
                                                       std::string_view time);

// Throws Error on a "%" not followed by two hex digits.
std::string unescape_journal_field(std::string_view field);

// A path as a record keeps it, back to a full one: relative paths lie under the root, absolute
// ones stay as they are (the record check decides whether they lie in the project).
std::string resolved_path(const std::string& stored, const std::string& root);

// The lines written before the first change, ending with the line "plan-ende\t{renames}"
// (and "\t{removals}" when the plan removes copies).
// Files are written by folder and name (record_names.h), the point-cloud folder being the
// LSDX's. Throws Error for a file in none of the folders: nothing is written then.
std::string format_journal_plan(const JournalPlan& plan, const std::string& project_root);

enum class JournalMark { renames_done, lsdx_saved };
std::string format_journal_mark(JournalMark mark);
// A merge source's block of planned copies, closed by "quelle-ende\t{index}\t{copies}".
// Copies name the source by its absolute path and their names in the target by folder.
std::string format_journal_source(std::size_t index, const JournalSource& source,
                                  const RecordFolders& folders);
std::string format_journal_source_done(std::size_t index);
std::string format_journal_source_removed(std::size_t index);
std::string format_journal_lsdx_target(const ContentFingerprint& fingerprint);
// "weg\t{folder}\t{way name}" per folder, the folder by its name (record_names.h).
std::string format_journal_rename_ways(const std::vector<JournalRenameWay>& ways,
                                       const RecordFolders& folders);

// Reads a journal back, of this version or of version 1 (which kept paths relative to the
// root); files come back as their folder joined with their name. A torn last line (no line
// end) and an unfinished source block at the end are what a crash during an append leaves and
// are ignored: nothing they announce was begun. Everything else must be whole: a plan without
// its closing line, an unknown record or a malformed field throws Error naming the journal and
// the line.
RunJournal parse_journal(std::string_view text, const std::string& project_root,
                         const std::string& journal_path);

}  // namespace trelvane
