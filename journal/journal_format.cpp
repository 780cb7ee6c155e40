/*
 * Turns a run's journal records into tab-separated text lines and reads such text back into a
 * RunJournal. The text starts with a format line and a plan closed by a count record, followed by
 * records appended while the run goes on. The format functions build text without touching a file,
 * and parse_journal feeds the whole text through one JournalParser. Both directions share the
 * field escaping, the keywords and the field order, so a change to one side needs the same change
 * on the other. Damage inside complete lines throws Error with the line number, while an
 * unfinished last line is dropped.
 */
#include "journal/journal_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "journal/record_names.h"
#include "project/byte_words.h"
#include "project/errors.h"
#include "project/paths.h"

namespace trelvane {

namespace {

// Version 1 kept paths (relative to the root); version 2 keeps folder and name.
constexpr std::string_view format_line = "trelvane-lauf-journal\t2";
// Accepted when reading but not written: format_journal_plan puts format_line first. Which of the
// two lines is found decides how the parser reads stored entries.
constexpr std::string_view path_format_line = "trelvane-lauf-journal\t1";
constexpr char separator = '\t';
// The fraction of a modification time has a fixed width, so that 5 ns is stored as 000000005 and
// cannot be taken for half a second.
constexpr std::size_t nanosecond_digits = 9;

// Indexed by the numeric value of RunKind and cast back from the index, so the order must follow
// the enum. The names are stored in journals, so renaming one makes existing journals unreadable.
constexpr std::string_view kind_names[] = {"einzelprojekt", "batch-projekt", "merge",
                                           "rueckgaengig"};

// Tab and line feed lie below 0x20, so an escaped field can hold neither the separator nor a line
// end. The percent sign is escaped too, or decoding would be ambiguous. Bytes from 0x80 up pass
// unchanged, which leaves UTF-8 names as they are.
bool needs_escape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%';
}

// Whether the eight bytes at text may hold a byte that needs an escape.
bool word_may_need_escape(const char* text) {
    // The caller takes zero as proof that all eight bytes are plain. A false alarm merely costs
    // the byte loop, but a missed byte would put a raw tab or line feed into a record.
    const std::uint64_t word = byte_words::load(text);
    return (byte_words::below(word, 0x20) | byte_words::equal_to(word, 0x7F) |
            byte_words::equal_to(word, '%')) != 0;
}

// The length of the start of text that needs no escape, eight bytes at a time: a plan holds
// megabytes of paths. A word that may hold such a byte is looked at byte by byte.
std::size_t plain_prefix(std::string_view text) {
    constexpr std::size_t word = byte_words::size;
    std::size_t length = 0;
    for (; length + word <= text.size(); length += word) {
        if (word_may_need_escape(text.data() + length)) {
            break;
        }
    }
    // The bytes short of a whole word are the end of the last eight, looked at in one go.
    if (length + word > text.size() && text.size() >= word &&
        !word_may_need_escape(text.data() + text.size() - word)) {
        // For 20 plain bytes the loop stops at length 16, and the word over bytes 12 to 19 covers
        // the last four. Reading bytes 12 to 15 twice does no harm. Text shorter than eight bytes
        // must not get here, since the word would start before it.
        return text.size();
    }
    // Reached when a word raised an alarm or the text is shorter than one word. It finds the exact
    // position, or runs to the end if the alarm was false.
    while (length < text.size() && !needs_escape(static_cast<unsigned char>(text[length]))) {
        ++length;
    }
    return length;
}

// Takes both letter cases, although append_journal_field writes capitals. The result -1 marks a
// character that is no hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Appends one record; a plan holds one per file, so nothing is built apart and copied in.
template <typename Fields>
void append_record(std::string& text, std::string_view keyword, const Fields& fields) {
    // The keyword goes in unescaped, so it must hold no tab or line feed. An empty list gives the
    // bare keyword, while one empty field gives the keyword and a tab; split tells the two apart.
    text += keyword;
    for (const std::string_view field : fields) {
        text += separator;
        append_journal_field(text, field);
    }
    // The line end comes last because it is what makes the record count: whole_lines ignores a
    // piece without it.
    text += '\n';
}

void append_line(std::string& text, std::string_view keyword,
                 std::initializer_list<std::string_view> fields) {
    append_record(text, keyword, fields);
}

// For single appended records; the plan uses append_line on its one large text instead.
std::string line_of(std::string_view keyword, std::initializer_list<std::string_view> fields) {
    std::string line;
    append_record(line, keyword, fields);
    return line;
}

// One field after its separator, so that each stored path is used before the next is made.
void append_separated(std::string& text, std::string_view field) {
    text += separator;
    append_journal_field(text, field);
}

std::string number_text(std::uint64_t value) {
    return std::to_string(value);
}

// One line after splitting: the fields are already unescaped, the keyword is as it stands in the
// text.
struct Record {
    std::string keyword;
    std::vector<std::string> fields;
};

// Reads in two phases: plan_record until the plan closes, then appended_record for the rest.
// Results pile up in journal_, so a parser serves for one text.
class JournalParser {
  public:
    JournalParser(const std::string& root, const std::string& path) : root_(root), path_(path) {}

    RunJournal parse(std::string_view text) {
        journal_.path = path_;
        std::vector<std::string_view> lines = whole_lines(text);
        std::size_t index = 0;
        // An empty text, or one whose first line has no line end, has no whole lines and is
        // refused here as well.
        if (lines.empty() || (lines[0] != format_line && lines[0] != path_format_line)) {
            fail(1, "kein Laufjournal dieses Programms");
        }
        // Must come before the first record, because the path fields read through entries_ and the
        // format line decides how.
        entries_.emplace(root_, lines[0] == path_format_line);
        bool plan_closed = false;
        // The index counts from 0 and messages count lines from 1. The increment still runs after
        // the closing line, so the next loop starts at the first appended record.
        for (index = 1; index < lines.size() && !plan_closed; ++index) {
            plan_closed = plan_record(index + 1, split(index + 1, lines[index]));
        }
        // A plan without its closing line is damage, not a torn append: JournalWriter syncs the
        // whole plan before renaming it to the journal's name.
        if (!plan_closed) {
            fail(lines.size(), "der Plan ist unvollständig");
        }
        for (; index < lines.size(); ++index) {
            appended_record(index + 1, split(index + 1, lines[index]));
        }
        // An unfinished block was being appended when the run stopped; no copy of it began.
        return journal_;
    }

  private:
    // A last piece without line end is a torn append and is dropped.
    static std::vector<std::string_view> whole_lines(std::string_view text) {
        // The pieces are views into text, which must outlive them. For the lines a and b followed
        // by an unfinished c, the result is a and b.
        std::vector<std::string_view> lines;
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string_view::npos;
             end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    [[noreturn]] void fail(std::size_t line, std::string_view what) const {
        throw Error("Laufjournal beschädigt: " + path_ + " (Zeile " + std::to_string(line) + ": " +
                    std::string(what) + ")");
    }

    Record split(std::size_t line, std::string_view text) const {
        Record record;
        // Here start is the position of the tab before the next field, or npos when none is left.
        // For "weg", tab, "A", tab, it is 3, then 5, then npos, which gives the fields "A" and an
        // empty one.
        std::size_t start = text.find(separator);
        record.keyword = std::string(text.substr(0, start));
        while (start != std::string_view::npos) {
            const std::size_t end = text.find(separator, start + 1);
            const std::string_view field =
                text.substr(start + 1, end == std::string_view::npos ? std::string_view::npos
                                                                     : end - start - 1);
            // Unescaping follows the splitting, so a tab stored as %09 stays inside its field. The
            // error is thrown anew to name the journal and the line.
            try {
                record.fields.push_back(unescape_journal_field(field));
            } catch (const Error&) {
                fail(line, "ungültige Maskierung");
            }
            start = end;
        }
        return record;
    }

    void expect_fields(std::size_t line, const Record& record, std::size_t count) const {
        if (record.fields.size() != count) {
            fail(line, "falsche Feldzahl bei \"" + record.keyword + "\"");
        }
    }

    std::uint64_t number(std::size_t line, const std::string& text, int base = 10) const {
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), value, base);
        // from_chars stops at the first character that does not fit, so the end check refuses 12x.
        // A sign is refused because the type is unsigned, and a value beyond 64 bits sets the
        // error.
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            fail(line, "keine Zahl: " + text);
        }
        return value;
    }

    // Entries of the project by folder and name (version 1: by path), each failure on its line.
    template <typename Read>
    std::string read_entry(std::size_t line, const Read& read) const {
        try {
            return read();
        } catch (const Error& error) {
            fail(line, error.what());
        }
    }
    std::string path_field(std::size_t line, const std::string& stored) const {
        return read_entry(line, [&] { return entries_->entry(stored); });
    }
    std::string source_field(std::size_t line, const std::string& stored) const {
        return read_entry(line, [&] { return entries_->source(stored); });
    }
    std::string folder_field(std::size_t line, const std::string& stored) const {
        return read_entry(line, [&] { return entries_->folder(stored); });
    }

    // Created by the first rewrite record met. A plan without such records therefore keeps an
    // empty rewrite, which differs from one with empty values.
    JournalRewrite& rewrite() {
        if (!journal_.plan.rewrite) {
            journal_.plan.rewrite.emplace();
        }
        return *journal_.plan.rewrite;
    }

    int width(std::size_t line, const Record& record) const {
        expect_fields(line, record, 1);
        const std::uint64_t value = number(line, record.fields[0]);
        // The range is checked on the 64-bit value, before the cast to int could cut it down.
        if (value != 2 && value != 3) {
            fail(line, "Breite muss 2 oder 3 sein");
        }
        return static_cast<int>(value);
    }

    // Returns true at the plan's closing line.
    bool plan_record(std::size_t line, const Record& record) {
        JournalPlan& plan = journal_.plan;
        const std::string& key = record.keyword;
        if (key == "art") {
            expect_fields(line, record, 1);
            plan.kind = kind(line, record.fields[0]);
        } else if (key == "beginn" || key == "log" || key == "lsdx" || key == "backup" ||
                   key == "temp-stempel" || key == "wiederherstellen-aus") {
            expect_fields(line, record, 1);
            const std::string& value = record.fields[0];
            if (key == "beginn") {
                plan.started = value;
            } else if (key == "log") {
                plan.log_path = path_field(line, value);
            } else if (key == "lsdx") {
                plan.lsdx_path = path_field(line, value);
            } else if (key == "backup") {
                plan.backup_path = path_field(line, value);
            } else if (key == "wiederherstellen-aus") {
                plan.restore_from = path_field(line, value);
            } else {
                plan.temp_stamp = value;
            }
        } else if (key == pointcloud_record) {
            expect_fields(line, record, 1);
            // The empty string just satisfies read_entry, which is used here to put an Error from
            // set_pointcloud on this line. The writer places this record ahead of the plan's
            // paths, which are read through the same entries_.
            read_entry(line, [&] {
                entries_->set_pointcloud(record.fields[0]);
                return std::string();
            });
        } else if (key == "clustername") {
            expect_fields(line, record, 1);
            rewrite().cluster_name = record.fields[0];
        } else if (key == "scan-praefix") {
            expect_fields(line, record, 1);
            rewrite().scan_prefix = record.fields[0];
        } else if (key == "entfernte-strings") {
            // No field count is checked: the list may have any length, including none.
            rewrite().removed_strings = record.fields;
        } else if (key == "lsd-breite") {
            rewrite().lsd_width = width(line, record);
        } else if (key == "png-breite") {
            rewrite().png_width = width(line, record);
        } else if (key == "umbenennung") {
            expect_fields(line, record, 4);
            plan.renames.push_back({record.fields[0], path_field(line, record.fields[1]),
                                    path_field(line, record.fields[2]),
                                    path_field(line, record.fields[3])});
        } else if (key == "entfernung") {
            expect_fields(line, record, 4);
            const std::optional<FileSizeAndTime> recorded =
                size_and_time_of_fields(record.fields[2], record.fields[3]);
            if (!recorded) {
                fail(line, "ungültige Größe oder Änderungszeit");
            }
            plan.removals.push_back({path_field(line, record.fields[0]),
                                     path_field(line, record.fields[1]), *recorded});
        } else if (key == "plan-ende") {
            // A plan without removals closes with one count, as before there were any.
            if (record.fields.size() != 1 && record.fields.size() != 2) {
                fail(line, "falsche Feldzahl bei \"" + key + "\"");
            }
            // The counts reveal lines lost from or added to the plan. Three renames and one
            // removal must close with 3 and 1.
            if (number(line, record.fields[0]) != plan.renames.size()) {
                fail(line, "Zahl der Umbenennungen stimmt nicht");
            }
            // A missing second count means zero, so removal lines followed by a single count are
            // refused.
            const std::uint64_t removals =
                record.fields.size() == 2 ? number(line, record.fields[1]) : 0;
            if (removals != plan.removals.size()) {
                fail(line, "Zahl der Entfernungen stimmt nicht");
            }
            if (plan.lsdx_path.empty() || plan.backup_path.empty()) {
                fail(line, "LSDX-Datei oder Backup fehlt im Plan");
            }
            return true;
        } else {
            fail(line, "unbekannter Eintrag \"" + key + "\"");
        }
        return false;
    }

    RunKind kind(std::size_t line, const std::string& name) const {
        const std::optional<RunKind> found = run_kind_of_name(name);
        if (!found) {
            fail(line, "unbekannte Art des Laufs: " + name);
        }
        return *found;
    }

    // While a source block is open, nothing but its copies and its end is accepted. Other records
    // must therefore be appended before or after a block, never within it.
    void appended_record(std::size_t line, const Record& record) {
        const std::string& key = record.keyword;
        if (open_source_) {
            if (key == "kopie") {
                expect_fields(line, record, 3);
                open_source_->copies.push_back({source_field(line, record.fields[0]),
                                                path_field(line, record.fields[1]),
                                                path_field(line, record.fields[2])});
            } else if (key == "quelle-ende") {
                expect_fields(line, record, 2);
                // A block joins sources when it closes, so the size is still the index of the open
                // one. The third source with five copies ends with 2 and 5.
                if (number(line, record.fields[0]) != journal_.sources.size() ||
                    number(line, record.fields[1]) != open_source_->copies.size()) {
                    fail(line, "Quellblock unvollständig");
                }
                // The block becomes visible to recovery here and not earlier. The reset is needed
                // because moving from the value leaves the optional engaged, and the next record
                // would count as part of this block.
                journal_.sources.push_back(std::move(*open_source_));
                open_source_.reset();
            } else {
                fail(line, "unerwarteter Eintrag im Quellblock \"" + key + "\"");
            }
            return;
        }
        if (key == "marke") {
            expect_fields(line, record, 1);
            if (record.fields[0] == "umbenennungen-fertig") {
                journal_.renames_done = true;
            } else if (record.fields[0] == "lsdx-gespeichert") {
                journal_.lsdx_saved = true;
            } else {
                fail(line, "unbekannte Marke " + record.fields[0]);
            }
        } else if (key == "quelle") {
            expect_fields(line, record, 2);
            // Indexes run from 0 without gaps, so that a later mark can name a source by its
            // position.
            if (number(line, record.fields[0]) != journal_.sources.size()) {
                fail(line, "Quellen nicht in Reihenfolge");
            }
            open_source_.emplace();
            open_source_->name = record.fields[1];
        } else if (key == "quelle-fertig" || key == "quelle-entfernt") {
            expect_fields(line, record, 1);
            const std::uint64_t index = number(line, record.fields[0]);
            // A mark can refer only to a block already closed above it. Checking before the cast
            // keeps a huge number from being narrowed into a valid index.
            if (index >= journal_.sources.size()) {
                fail(line, "unbekannte Quelle");
            }
            (key == "quelle-fertig" ? journal_.sources_done : journal_.sources_removed)
                .push_back(static_cast<std::size_t>(index));
        } else if (key == "weg") {
            expect_fields(line, record, 2);
            const std::optional<RenameWay> way = rename_way_of_name(record.fields[1]);
            if (!way) {
                fail(line, "unbekannter Umbenennungsweg: " + record.fields[1]);
            }
            journal_.rename_ways.push_back({folder_field(line, record.fields[0]), *way});
        } else if (key == "lsdx-ziel") {
            // The size is decimal and the hash hexadecimal, as format_journal_lsdx_target writes
            // them. A later record replaces an earlier one.
            expect_fields(line, record, 2);
            journal_.lsdx_target = ContentFingerprint{number(line, record.fields[0]),
                                                      number(line, record.fields[1], 16)};
        } else {
            fail(line, "unbekannter Eintrag \"" + key + "\"");
        }
    }

    // References to the arguments of parse_journal, which outlive the parser there; a parser kept
    // longer would need copies.
    const std::string& root_;
    const std::string& path_;
    // Empty until parse has seen the format line; the field readers dereference it without a
    // check.
    std::optional<StoredEntryReader> entries_;
    RunJournal journal_;
    std::optional<JournalSource> open_source_;
};

}  // namespace

std::string resolved_path(const std::string& stored, const std::string& root) {
    // An empty path means none and must stay empty, or joining would turn it into the root. An
    // absolute path is not moved under the root.
    if (stored.empty() || stored.front() == '/') {
        return stored;
    }
    return join_path(root, stored);
}

std::string_view run_kind_name(RunKind kind) {
    return kind_names[static_cast<std::size_t>(kind)];
}

std::optional<RunKind> run_kind_of_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kind_names); ++i) {
        if (name == kind_names[i]) {
            return static_cast<RunKind>(i);
        }
    }
    return std::nullopt;
}

ContentFingerprint fingerprint_of(std::string_view bytes) {
    // This is 64-bit FNV-1a: xor with the byte, then multiply, wrapping at 64 bits. The result is
    // stored in journals, so the constants and the order must stay. The cast to unsigned char
    // keeps bytes from 0x80 up from being sign-extended.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return {bytes.size(), hash};
}

void append_journal_field(std::string& text, std::string_view field) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Runs without a byte to escape go in whole: file names almost never hold one.
    while (!field.empty()) {
        // The field a%b followed by a tab goes in as a, %25, b, %09: each round copies the plain
        // start, then escapes one byte and steps past it. An empty field adds nothing.
        const std::size_t plain = plain_prefix(field);
        text.append(field.data(), plain);
        if (plain == field.size()) {
            return;
        }
        const auto byte = static_cast<unsigned char>(field[plain]);
        const char escaped[] = {'%', digits[byte >> 4], digits[byte & 0xF]};
        text.append(escaped, sizeof escaped);
        field.remove_prefix(plain + 1);
    }
}

std::string escape_journal_field(std::string_view field) {
    std::string escaped;
    escaped.reserve(field.size());
    append_journal_field(escaped, field);
    return escaped;
}

std::string size_field(const FileSizeAndTime& stamp) {
    return number_text(stamp.size);
}

std::string modification_time_field(const FileSizeAndTime& stamp) {
    std::string nanoseconds = std::to_string(stamp.mtime_nanoseconds);
    // For 5 the size is 1, so eight zeros go in front. The min keeps the unsigned subtraction from
    // wrapping should the number ever have more than nine digits.
    nanoseconds.insert(0, nanosecond_digits - std::min(nanoseconds.size(), nanosecond_digits), '0');
    return std::to_string(stamp.mtime_seconds) + "." + nanoseconds;
}

std::optional<FileSizeAndTime> size_and_time_of_fields(std::string_view size,
                                                       std::string_view time) {
    FileSizeAndTime stamp;
    // Accepts text that is a number from its first to its last character, so trailing characters
    // fail.
    const auto whole = [](std::string_view text, auto& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    const std::size_t dot = time.find('.');
    // The order matters: the dot must exist and nine characters follow it before the one after it
    // is read. The minus is refused by hand because from_chars takes it for signed types, and
    // -00000005 also has nine characters.
    if (!whole(size, stamp.size) || dot == std::string_view::npos ||
        time.size() - dot - 1 != nanosecond_digits || time[dot + 1] == '-' ||
        !whole(time.substr(0, dot), stamp.mtime_seconds) ||
        !whole(time.substr(dot + 1), stamp.mtime_nanoseconds)) {
        return std::nullopt;
    }
    return stamp;
}

std::string unescape_journal_field(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        // A position past the end counts as no hex digit, so a field ending in % or %4 is refused
        // without reading beyond it.
        const int high = i + 1 < field.size() ? hex_value(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? hex_value(field[i + 2]) : -1;
        if (high < 0 || low < 0) {
            throw Error("Ungültige Maskierung im Laufjournal: " + std::string(field));
        }
        // For %2F this is 2 * 16 + 15 = 47, the slash. The decoded byte is not looked at again, so
        // %2541 becomes %41 and not A.
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

std::string format_journal_plan(const JournalPlan& plan, const std::string& project_root) {
    const StoredEntries entries({project_root, lsdx_folder(plan.lsdx_path)});
    // An unset path is stored as an empty field and does not go through StoredEntries.
    const auto path = [&entries](const std::string& entry) {
        return entry.empty() ? entry : entries.entry(entry);
    };
    std::string text;
    // Room for the fixed records and each rename's line with its three paths.
    std::size_t bytes = 1024;
    for (const JournalRename& rename : plan.renames) {
        // The keyword, four tabs and the line end take 16 bytes, which leaves 8 for the file type.
        // This is an estimate: longer text still fits, at the cost of a reallocation.
        bytes +=
            24 + rename.old_path.size() + rename.temporary_path.size() + rename.new_path.size();
    }
    text.reserve(bytes);
    text += format_line;
    text += '\n';
    append_line(text, "art", {run_kind_name(plan.kind)});
    append_line(text, "beginn", {plan.started});
    if (const std::optional<std::string> pointcloud = entries.pointcloud_name()) {
        append_line(text, pointcloud_record, {*pointcloud});
    }
    // The temporary string from path lives until the end of the statement, so the view in the list
    // stays valid during the call. Storing such a list in a variable first would leave it
    // dangling.
    append_line(text, "log", {path(plan.log_path)});
    append_line(text, "lsdx", {path(plan.lsdx_path)});
    append_line(text, "backup", {path(plan.backup_path)});
    append_line(text, "temp-stempel", {plan.temp_stamp});
    if (!plan.restore_from.empty()) {
        append_line(text, "wiederherstellen-aus", {path(plan.restore_from)});
    }
    if (plan.rewrite) {
        const JournalRewrite& rewrite = *plan.rewrite;
        append_line(text, "clustername", {rewrite.cluster_name});
        append_line(text, "scan-praefix", {rewrite.scan_prefix});
        append_record(text, "entfernte-strings", rewrite.removed_strings);
        append_line(text, "lsd-breite",
                    {number_text(static_cast<std::uint64_t>(rewrite.lsd_width))});
        append_line(text, "png-breite",
                    {number_text(static_cast<std::uint64_t>(rewrite.png_width))});
    }
    // The field order is the contract with plan_record, which picks the fields by position.
    for (const JournalRename& rename : plan.renames) {
        text += "umbenennung";
        append_separated(text, rename.file_type);
        append_separated(text, path(rename.old_path));
        append_separated(text, path(rename.temporary_path));
        append_separated(text, path(rename.new_path));
        text += '\n';
    }
    for (const JournalRemoval& removal : plan.removals) {
        text += "entfernung";
        append_separated(text, path(removal.path));
        append_separated(text, path(removal.temporary_path));
        append_separated(text, size_field(removal.recorded));
        append_separated(text, modification_time_field(removal.recorded));
        text += '\n';
    }
    if (plan.removals.empty()) {
        append_line(text, "plan-ende", {number_text(plan.renames.size())});
    } else {
        append_line(text, "plan-ende",
                    {number_text(plan.renames.size()), number_text(plan.removals.size())});
    }
    return text;
}

std::string format_journal_mark(JournalMark mark) {
    // Any mark other than renames_done is written as the second name, so a new JournalMark value
    // needs its own case here and in appended_record.
    return line_of(
        "marke", {mark == JournalMark::renames_done ? "umbenennungen-fertig" : "lsdx-gespeichert"});
}

std::string format_journal_source(std::size_t index, const JournalSource& source,
                                  const RecordFolders& folders) {
    const StoredEntries entries(folders);
    // The index must equal the number of blocks already in the journal, and it is repeated in the
    // closing line with the count of copies. The parser refuses the block if either differs.
    std::string text = line_of("quelle", {number_text(index), source.name});
    for (const JournalCopy& copy : source.copies) {
        text +=
            line_of("kopie", {StoredEntries::source(copy.source),
                              entries.entry(copy.temporary_path), entries.entry(copy.destination)});
    }
    text += line_of("quelle-ende", {number_text(index), number_text(source.copies.size())});
    return text;
}

std::string format_journal_source_done(std::size_t index) {
    return line_of("quelle-fertig", {number_text(index)});
}

std::string format_journal_source_removed(std::size_t index) {
    return line_of("quelle-entfernt", {number_text(index)});
}

std::string format_journal_lsdx_target(const ContentFingerprint& fingerprint) {
    // A 64-bit value has at most 16 hex digits. to_chars writes neither leading zeros nor a
    // terminator, so the end pointer sets the length: 255 becomes ff.
    char hash[17] = {};
    const auto end = std::to_chars(hash, hash + 16, fingerprint.hash, 16).ptr;
    return line_of("lsdx-ziel", {number_text(fingerprint.size), std::string_view(hash, end)});
}

std::string format_journal_rename_ways(const std::vector<JournalRenameWay>& ways,
                                       const RecordFolders& folders) {
    const StoredEntries entries(folders);
    // Without ways the text stays empty, so the caller can join it to other records
    // unconditionally.
    std::string text;
    for (const JournalRenameWay& way : ways) {
        append_line(text, "weg", {entries.folder(way.folder), rename_way_name(way.way)});
    }
    return text;
}

std::optional<RenameWay> RunJournal::rename_way_in(const std::string& folder) const {
    // Compares the path text exactly and takes the first match. No result means no way was
    // recorded for that folder.
    for (const JournalRenameWay& recorded : rename_ways) {
        if (recorded.folder == folder) {
            return recorded.way;
        }
    }
    return std::nullopt;
}

RunJournal parse_journal(std::string_view text, const std::string& project_root,
                         const std::string& journal_path) {
    return JournalParser(project_root, journal_path).parse(text);
}

}  // namespace trelvane
