/*
 * Writes, reads and removes the record of a project's last finished run, from which that run can
 * be undone. HistoryText and HistoryParser are the two directions of one line format and have to
 * change together; the closing line carries counts, so that a truncated record is refused. Reading
 * goes from the root folder through the parser to a check of the entries against the folders.
 * PendingRunHistory carries a new record through staging, sync and commit in that order; it holds
 * a failure back instead of throwing, and commit() hands it over.
 */
#include "journal/run_history.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <exception>

#include "journal/journal_file.h"
#include "journal/journal_format.h"
#include "journal/journal_read.h"
#include "journal/record_entries.h"
#include "journal/record_names.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/paths.h"
#include "project/sha256.h"
#include "project/time_stamps.h"

namespace trelvane {

namespace {

// Version 1 kept paths (relative to the root); version 2 keeps folder and name.
constexpr std::string_view format_line = "trelvane-letzter-lauf\t2";
// Still accepted by the parser, while format_run_history writes only the newer line.
constexpr std::string_view path_format_line = "trelvane-letzter-lauf\t1";

// Appends records; files are kept by folder and name (record_names.h).
class HistoryText {
  public:
    // The folders decide how stored() shortens a path, so they must be those of the history being
    // written.
    explicit HistoryText(const RecordFolders& folders) : entries_(folders) {}

    // Each field gets a tab in front and is escaped; the keyword goes in raw. That is why the
    // format line, which contains a tab itself, is passed as a keyword. The keyword "lsdx-inhalt"
    // with the fields "10" and "ff" becomes "lsdx-inhalt", tab, "10", tab, "ff" and a newline.
    void line(std::string_view keyword, std::initializer_list<std::string_view> fields) {
        text_ += keyword;
        for (const std::string_view field : fields) {
            text_ += '\t';
            append_journal_field(text_, field);
        }
        text_ += '\n';
    }

    std::string stored(const std::string& path) const {
        // An empty path stays an empty field and is not put through the conversion to folder and
        // name.
        return path.empty() ? path : entries_.entry(path);
    }

    std::optional<std::string> pointcloud_name() const { return entries_.pointcloud_name(); }
    void reserve(std::size_t bytes) { text_.reserve(bytes); }
    std::string take() { return std::move(text_); }

  private:
    StoredEntries entries_;
    std::string text_;
};

// Good for one parse: history_ gathers the records as they come. Root and path are held by
// reference and must outlive the parser.
class HistoryParser {
  public:
    HistoryParser(const std::string& root, const std::string& path) : root_(root), path_(path) {}

    RunHistory parse(std::string_view text) {
        std::size_t line = 0;
        std::size_t start = 0;
        bool closed = false;
        for (std::size_t end = text.find('\n'); end != std::string_view::npos && !closed;
             end = text.find('\n', start)) {
            ++line;
            const std::string_view content = text.substr(start, end - start);
            start = end + 1;
            // Compared before splitting, because the format line contains a tab. It also decides
            // how stored paths are read, so entries_ can only be built here, ahead of the records
            // that use it.
            if (line == 1) {
                if (content != format_line && content != path_format_line) {
                    fail(line, "kein Laufverlauf dieses Programms");
                }
                entries_.emplace(root_, content == path_format_line);
                continue;
            }
            closed = record(line, split(line, content));
        }
        // The closing line must also be the last one: text after it fails just as a missing one
        // does.
        if (!closed || start != text.size()) {
            fail(line, "unvollständig");
        }
        return history_;
    }

  private:
    [[noreturn]] void fail(std::size_t line, std::string_view what) const {
        throw Error("Verlauf des letzten Laufs beschädigt: " + path_ + " (Zeile " +
                    std::to_string(line) + ": " + std::string(what) + ")");
    }

    // Splits first and unescapes each piece afterwards, so that a tab escaped within a field does
    // not divide it. There is at least one field, if only an empty one, which record() relies on
    // when it reads fields[0].
    std::vector<std::string> split(std::size_t line, std::string_view text) const {
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = text.find('\t', start);
            try {
                // For the last field end is npos; the length is then larger than the rest, and
                // substr cuts it to what is there.
                fields.push_back(unescape_journal_field(text.substr(start, end - start)));
            } catch (const Error&) {
                fail(line, "ungültige Maskierung");
            }
            if (end == std::string_view::npos) {
                return fields;
            }
            start = end + 1;
        }
    }

    // Returns true at the closing line.
    bool record(std::size_t line, const std::vector<std::string>& fields) {
        const std::string& key = fields[0];
        // The keyword is not counted, so expect(3) stands for a line of four fields.
        const std::size_t count = fields.size() - 1;
        const auto expect = [&](std::size_t wanted) {
            if (count != wanted) {
                fail(line, "falsche Feldzahl bei \"" + key + "\"");
            }
        };
        if (key == "umbenennung") {
            expect(3);
            history_.renames.push_back({fields[1], path(line, fields[2]), path(line, fields[3])});
            return false;
        }
        if (key == "lsdx-inhalt") {
            expect(2);
            // The bases mirror format_run_history: the size is written in decimal, the hash in
            // hexadecimal.
            history_.lsdx_fingerprint =
                ContentFingerprint{number(line, fields[1], 10), number(line, fields[2], 16)};
            return false;
        }
        if (key == "kopie") {
            expect(3);
            const std::optional<FileSizeAndTime> recorded =
                size_and_time_of_fields(fields[2], fields[3]);
            if (!recorded) {
                fail(line, "ungültige Größe oder Änderungszeit");
            }
            history_.copies.push_back({path(line, fields[1]), *recorded});
            return false;
        }
        if (key == pointcloud_record) {
            expect(1);
            try {
                // Affects how entries read from here on are resolved, so this record has to
                // precede the paths that depend on it; format_run_history writes it ahead of the
                // first path.
                entries_->set_pointcloud(fields[1]);
            } catch (const Error& error) {
                fail(line, error.what());
            }
            return false;
        }
        if (key == "verlauf-ende") {
            // No expect() here, because the closing line has one or two values; close() checks
            // that itself.
            close(line, fields);
            return true;
        }
        // The remaining keywords take one value each. An unknown keyword with two values is
        // therefore reported for its field count, not as unknown. Of a repeated keyword the last
        // value stands.
        expect(1);
        const std::string& value = fields[1];
        if (key == "art") {
            history_.kind = kind(line, value);
        } else if (key == "ende") {
            history_.finished = value;
        } else if (key == "log") {
            history_.log_path = path(line, value);
        } else if (key == "lsdx") {
            history_.lsdx_path = path(line, value);
        } else if (key == "backup") {
            history_.backup_path = path(line, value);
        } else if (key == "lsdx-sha256") {
            // Taken as it is; close() looks at its length.
            history_.lsdx_sha256 = value;
        } else {
            fail(line, "unbekannter Eintrag \"" + key + "\"");
        }
        return false;
    }

    std::uint64_t number(std::size_t line, const std::string& text, int base) const {
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), value, base);
        // The whole text must be the number: "12x" stops before its end, "-1" is no unsigned
        // number, and a value beyond 64 bits comes back as an error.
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            fail(line, "ungültige Zahl: " + text);
        }
        return value;
    }

    // "verlauf-ende\t{renames}", and "\t{copies}" when the run made copies.
    void close(std::size_t line, const std::vector<std::string>& fields) const {
        // Checks what can only be known once all records are read. After three renames and two
        // copies the line must carry 3 and 2; after renames alone it may leave the second value
        // out.
        if (fields.size() != 2 && fields.size() != 3) {
            fail(line, "falsche Feldzahl bei \"" + fields[0] + "\"");
        }
        if (count(fields[1]) != history_.renames.size()) {
            fail(line, "Zahl der Umbenennungen stimmt nicht");
        }
        // A missing second value counts as 0, so copies listed without their count are refused. A
        // count that is no number gives nullopt, which differs from any size.
        if ((fields.size() == 3 ? count(fields[2]) : std::optional<std::size_t>(0)) !=
            history_.copies.size()) {
            fail(line, "Zahl der Kopien stimmt nicht");
        }
        // Either digest will do. 64 is the length of a SHA-256 in hexadecimal digits, so a
        // shortened one counts as missing.
        const bool has_digest =
            history_.lsdx_fingerprint.has_value() || history_.lsdx_sha256.size() == 64;
        if (history_.lsdx_path.empty() || history_.backup_path.empty() || !has_digest) {
            fail(line, "LSDX-Datei, Backup oder Prüfsumme fehlt");
        }
    }

    // A count that is no number matches nothing.
    static std::optional<std::size_t> count(const std::string& text) {
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        return value;
    }

    RunKind kind(std::size_t line, const std::string& name) const {
        const std::optional<RunKind> found = run_kind_of_name(name);
        if (!found) {
            fail(line, "unbekannte Art des Laufs: " + name);
        }
        return *found;
    }

    std::string path(std::size_t line, const std::string& stored) {
        try {
            // Dereferences entries_, which parse() has filled at the first line before any record
            // comes here.
            return entries_->entry(stored);
        } catch (const Error& error) {
            fail(line, error.what());
        }
    }

    const std::string& root_;
    const std::string& path_;
    // Empty until the first line has told the format.
    std::optional<StoredEntryReader> entries_;
    RunHistory history_;
};

}  // namespace

std::string run_history_path(const std::string& project_root) {
    return join_path(project_root, run_history_file_name);
}

bool holds_saved_lsdx(const RunHistory& history, std::string_view bytes) {
    // The fingerprint decides alone where there is one; the SHA-256 is worked out only for a
    // history that lacks it.
    if (history.lsdx_fingerprint) {
        return fingerprint_of(bytes) == *history.lsdx_fingerprint;
    }
    return sha256_hex(bytes) == history.lsdx_sha256;
}

RunHistory history_of_finished_run(const JournalPlan& plan, const ContentFingerprint& saved_lsdx,
                                   std::string finished) {
    // Filled by position, so the order has to follow the fields of RunHistory. The three empty
    // values at the end are the SHA-256, the renames and the copies.
    RunHistory history{plan.kind,
                       std::move(finished),
                       plan.log_path,
                       plan.lsdx_path,
                       plan.backup_path,
                       saved_lsdx,
                       {},
                       {},
                       {}};
    history.renames.reserve(plan.renames.size());
    for (const JournalRename& rename : plan.renames) {
        history.renames.push_back({rename.file_type, rename.old_path, rename.new_path});
    }
    return history;
}

std::string format_run_history(const RunHistory& history, const std::string& project_root) {
    // Built from the LSDX's folder as well as the root, so lsdx_path must be set before
    // formatting.
    HistoryText text({project_root, lsdx_folder(history.lsdx_path)});
    constexpr std::size_t bytes_per_rename = 64;
    // An estimate that spares regrowing, not a limit: 100 renames without copies reserve 512 +
    // 6400 = 6912 bytes, and a longer text still fits.
    text.reserve(512 + bytes_per_rename * (history.renames.size() + history.copies.size()));
    text.line(format_line, {});
    text.line("art", {run_kind_name(history.kind)});
    text.line("ende", {history.finished});
    if (const std::optional<std::string> pointcloud = text.pointcloud_name()) {
        text.line(pointcloud_record, {*pointcloud});
    }
    text.line("log", {text.stored(history.log_path)});
    text.line("lsdx", {text.stored(history.lsdx_path)});
    text.line("backup", {text.stored(history.backup_path)});
    if (history.lsdx_fingerprint) {
        char hash[17] = {};
        // A 64-bit value has at most 16 hexadecimal digits, so the conversion cannot run out of
        // room. There are no leading zeros: 255 becomes "ff", and the view ends where the digits
        // do.
        const auto end = std::to_chars(hash, hash + 16, history.lsdx_fingerprint->hash, 16).ptr;
        text.line("lsdx-inhalt",
                  {std::to_string(history.lsdx_fingerprint->size), std::string_view(hash, end)});
    } else {
        text.line("lsdx-sha256", {history.lsdx_sha256});
    }
    for (const HistoryRename& rename : history.renames) {
        // The strings from stored() are temporaries that the views point into. They live until
        // this call ends, and line() has copied them by then.
        text.line("umbenennung",
                  {rename.file_type, text.stored(rename.old_path), text.stored(rename.new_path)});
    }
    for (const HistoryCopy& copy : history.copies) {
        text.line("kopie", {text.stored(copy.path), size_field(copy.recorded),
                            modification_time_field(copy.recorded)});
    }
    // The short form is kept for a run without copies; close() reads it as a copy count of 0.
    if (history.copies.empty()) {
        text.line("verlauf-ende", {std::to_string(history.renames.size())});
    } else {
        text.line("verlauf-ende",
                  {std::to_string(history.renames.size()), std::to_string(history.copies.size())});
    }
    return text.take();
}

RunHistory parse_run_history(std::string_view text, const std::string& project_root,
                             const std::string& history_path) {
    return HistoryParser(project_root, history_path).parse(text);
}

std::optional<RunHistory> read_last_finished_run(const std::string& project_root) {
    // A project folder that does not exist gives no history rather than an error. The root itself
    // may be reached through a link, unlike the history in it.
    const std::optional<OpenFolder> root = open_folder_if_present(project_root, LastLink::follow);
    return root ? read_last_finished_run(*root) : std::nullopt;
}

std::optional<RunHistory> read_last_finished_run(const OpenFolder& root) {
    ProjectFoldersFound found;
    return read_last_finished_run(root, found);
}

std::optional<RunHistory> read_last_finished_run(const OpenFolder& root,
                                                 ProjectFoldersFound& found) {
    const std::optional<std::string> text = read_own_record_at(root, run_history_file_name);
    if (!text) {
        return std::nullopt;
    }
    const std::string path = root.path_of(run_history_file_name);
    RunHistory history = parse_run_history(*text, root.path(), path);
    // Comes after parsing, since it needs the full paths; the caller gets the history only once
    // this check has returned.
    check_history_entries(history, root, found, path);
    return history;
}

void report_lost_history(const std::string& project_root, const std::string& failure,
                         RunLog& log) noexcept {
    // Logged before the removal, so that the cause stands in the log ahead of any error from
    // removing the older history.
    log.error(std::string("Verlauf des Laufs konnte nicht gespeichert werden; der Lauf kann "
                          "nicht rückgängig gemacht werden: ") +
              failure);
    try {
        forget_last_finished_run(project_root);
    } catch (const std::exception& forget_error) {
        log.error(forget_error.what());
    }
}

PendingRunHistory::PendingRunHistory(const std::string& project_root, const JournalPlan& plan,
                                     const ContentFingerprint& saved_lsdx) noexcept
    : root_(project_root) {
    try {
        // root_folder_ points at own_root_ by default, so the folder has to be open before stage()
        // writes through it. If opening fails, file_ stays empty and commit() returns the reason.
        own_root_ = open_folder(root_, LastLink::follow);
        stage(history_of_finished_run(plan, saved_lsdx, log_line_stamp()));
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
}

// Keeps a pointer to the caller's root, which must stay open until commit() is done.
PendingRunHistory::PendingRunHistory(const OpenFolder& root, const JournalPlan& plan,
                                     const ContentFingerprint& saved_lsdx) noexcept
    : root_(root.path()), root_folder_(&root) {
    try {
        stage(history_of_finished_run(plan, saved_lsdx, log_line_stamp()));
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
}

namespace {

// The run's end stamped now, and each copy's size and modification time as now_of tells them.
// Throws Error for a copy that is missing.
template <typename NowOf>
void end_with_copies_as_they_stand(RunHistory& history, NowOf&& now_of) {
    // The end stamp and the copies' state are overwritten whatever the history held before. One
    // missing copy throws, and with it the whole history is given up.
    history.finished = log_line_stamp();
    for (HistoryCopy& copy : history.copies) {
        const std::optional<FileSizeAndTime> now = now_of(copy.path);
        if (!now) {
            throw Error("Kopie fehlt: " + copy.path);
        }
        copy.recorded = *now;
    }
}

}  // namespace

PendingRunHistory::PendingRunHistory(const RunFolders& folders, RunHistory history) noexcept
    : root_(folders.root.path()), root_folder_(&folders.root) {
    try {
        // Must finish before stage(), which turns the history into text. Each copy is looked up by
        // its bare name in a folder already open, and a missing one comes back as nullopt.
        end_with_copies_as_they_stand(history, [&](const std::string& path) {
            const FolderEntry entry = entry_of(folders, path);
            const std::optional<FileStatus> now = status_at(*entry.folder, entry.name);
            return now ? std::optional(now->size_and_time) : std::nullopt;
        });
        stage(history);
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
}

void PendingRunHistory::stage(const RunHistory& history) noexcept {
    try {
        // The text goes into a staged file, so an older history keeps its place until commit(). If
        // this throws, file_ is left empty.
        file_.emplace(*root_folder_, run_history_file_name, format_run_history(history, root_));
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
}

void PendingRunHistory::sync() noexcept {
    try {
        if (file_) {
            file_->sync();
        }
    } catch (const std::exception& error) {
        failure_ = error.what();
        // Dropped so that commit() cannot put in place a history whose bytes may not be on the
        // disk.
        file_.reset();
    }
}

std::string PendingRunHistory::commit() noexcept {
    try {
        // Does nothing after an earlier failure and returns that one, so the caller learns of a
        // failed stage or sync only here.
        if (file_ && failure_.empty()) {
            file_->commit();
        }
    } catch (const std::exception& error) {
        failure_ = error.what();
    }
    return failure_;
}

void forget_last_finished_run(const std::string& project_root) {
    // The folder opened here is a temporary that lives until the call returns, long enough for the
    // removal and the sync.
    forget_last_finished_run(open_folder(project_root, LastLink::follow));
}

void forget_last_finished_run(const OpenFolder& root) {
    const std::string path = root.path_of(run_history_file_name);
    if (const int err = remove_at_or_errno(root, run_history_file_name); err != 0) {
        throw_file_error("Verlauf des letzten Laufs kann nicht entfernt werden", path, err);
    }
    // Without this a crash could bring the removed name back, and a run already undone would again
    // look as if it could be undone.
    sync_folder(root);
}

}  // namespace trelvane
