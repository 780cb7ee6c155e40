/*
 * Checks the paths of a journal or history already parsed into memory and rewrites them in place
 * to the project's own spelling. The two public functions at the end build one EntryCheck per
 * record and pass the entries through it. It finds the folder an entry belongs in, compares the
 * rest of the path with the names allowed there, and makes sure the folder stays inside the root.
 * Folder prefixes and finished folder checks are cached in it, and OnceEach then compares the
 * rewritten paths for duplicates. The first entry that does not fit ends the check with an Error,
 * so paths rewritten before it stay rewritten.
 */
#include "journal/record_entries.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "journal/journal_format.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/file_kind.h"
#include "project/found_folders.h"
#include "project/name_text.h"
#include "project/paths.h"
#include "project/run_log.h"
#include "project/temporary_names.h"
#include "project/time_stamps.h"

namespace trelvane {

namespace {

constexpr std::string_view lsdx_suffix = ".lsdx";
constexpr std::string_view lsd_suffix = ".lsd";
constexpr std::string_view png_suffix = ".png";
constexpr std::string_view backup_marker = ".backup_";
constexpr std::string_view merge_log_prefix = "merge_";
constexpr std::string_view log_suffix = ".log";

// The values also serve as indexes into prefixes_ and confined_, which have three elements each. A
// further folder needs larger arrays and its own case in folder_label.
enum class Folder { root, pointcloud, previews };

std::string_view folder_label(Folder folder) {
    switch (folder) {
        case Folder::root:
            return "Projektordner";
        case Folder::pointcloud:
            return "Punktwolkenordner";
        case Folder::previews:
            return "Vorschauordner";
    }
    return {};
}

// Checks each entry of one record against the project's folders, found once.
class EntryCheck {
  public:
    // The root and the found folders are held by reference, so both must outlive the check.
    EntryCheck(const OpenFolder& root, ProjectFoldersFound& found, std::string damaged)
        : root_folder_(root), found_(found), root_(root.path()), damaged_(std::move(damaged)) {
        // Only the root's prefix is known without a search. The other two stay empty until
        // folder_prefix first needs them.
        prefixes_[index(Folder::root)] = join_path(root_, "");
    }

    [[noreturn]] void fail(std::string_view keyword, std::string_view what) const {
        throw Error(damaged_ + " (Eintrag \"" + std::string(keyword) + "\": " + std::string(what) +
                    ")");
    }

    // The entry as the record keeps it, its control bytes escaped as every message shows them
    // ("\x1b"), so that a message never carries them to a terminal or a log.
    std::string shown(std::string_view path) const {
        // Paths are shown relative to the root: with the root prefix "P/", the path
        // "P/Scans/a.lsd" appears as "Scans/a.lsd".
        const std::string& root = prefixes_[index(Folder::root)];
        if (!root.empty() && path.starts_with(root)) {
            path.remove_prefix(root.size());
        }
        return "\"" + display_name(path) + "\"";
    }

    // The entry's name in folder; the path is made the folder joined with it.
    std::string_view name_in(std::string& path, Folder folder, std::string_view keyword) {
        // The path must have the root's spelling before it is compared with a prefix, or a file of
        // the project named by its absolute path would be refused.
        take_into_root(path);
        const std::string& prefix = folder_prefix(folder, path, keyword);
        if (!lies_in(path, prefix)) {
            fail(keyword, shown(path) + " ist kein Dateiname im " +
                              std::string(folder_label(folder)) + " des Projekts");
        }
        confine(folder, path, keyword);
        // The result is a view into path and is valid only as long as that string is neither
        // changed nor destroyed. Callers that need the name beyond that copy it.
        return std::string_view(path).substr(prefix.size());
    }

    // An LSD file in the point-cloud folder or a PNG file in its previews, as merge copies are.
    std::string_view scan_file(std::string& path, std::string_view keyword) {
        take_into_root(path);
        // The folder is chosen by where the path lies, not by its suffix, so a PNG file directly
        // in the point-cloud folder is refused by scan_name. The path has to be in the root's
        // spelling already, since in_previews only compares text.
        const Folder folder = in_previews(path) ? Folder::previews : Folder::pointcloud;
        return scan_name(path, folder, keyword);
    }

    std::string_view scan_name(std::string& path, Folder folder, std::string_view keyword) {
        const std::string_view name = name_in(path, folder, keyword);
        const std::string_view suffix = folder == Folder::previews ? png_suffix : lsd_suffix;
        if (!name.ends_with(suffix)) {
            fail(keyword, shown(path) + " ist keine " + std::string(suffix) + "-Datei");
        }
        return name;
    }

    void log(std::string& path, std::string_view keyword) {
        const std::string_view name = name_in(path, Folder::root, keyword);
        // The prefix and the suffix cannot share a character, so a name that passes both tests has
        // at least 6 + 4 = 10 characters and the length given to substr cannot wrap below zero.
        // What lies between them must be a file stamp.
        const bool merge_log = name.starts_with(merge_log_prefix) && name.ends_with(log_suffix) &&
                               is_numbered_file_stamp(name.substr(
                                   merge_log_prefix.size(),
                                   name.size() - merge_log_prefix.size() - log_suffix.size()));
        if (name != project_log_file_name && !merge_log) {
            not_made(path, keyword);
        }
    }

    std::string lsdx(std::string& path, std::string_view keyword) {
        const std::string_view name = name_in(path, Folder::pointcloud, keyword);
        // The name must be longer than the suffix, so a file called just ".lsdx" is refused. The
        // name is returned as a copy because the backup names are compared with it later.
        if (name.size() <= lsdx_suffix.size() || !name.ends_with(lsdx_suffix)) {
            not_made(path, keyword);
        }
        return std::string(name);
    }

    // "{LSDX name}.backup_{file stamp}", "_{n}" added when that name was taken.
    void backup(std::string& path, std::string_view lsdx_name, std::string_view keyword) {
        const std::string_view name = name_in(path, Folder::pointcloud, keyword);
        // The order of the tests matters: each one proves that the name is long enough for the
        // substr in the next. For the LSDX "a.lsdx", the name has to begin with "a.lsdx.backup_",
        // and only the text after that is tested as a stamp.
        if (!name.starts_with(lsdx_name) ||
            !name.substr(lsdx_name.size()).starts_with(backup_marker) ||
            !is_numbered_file_stamp(name.substr(lsdx_name.size() + backup_marker.size()))) {
            not_made(path, keyword);
        }
    }

    // "{name}_temp_{stamp}" beside the file of that name.
    void rename_temporary(std::string& path, std::string_view name, Folder folder,
                          const std::string& stamp, std::string_view keyword) {
        // The expected name is built again from the file's name and the record's stamp, and only
        // an exact match passes. A temporary name with another stamp or for another file is
        // refused.
        if (name_in(path, folder, keyword) != temporary_name(name, stamp)) {
            not_made(path, keyword);
        }
    }

    void copy_temporary(std::string& path, Folder folder, std::string_view keyword) {
        // Which name part a copy took depends on what was free when it began.
        if (!is_merge_copy_name(name_in(path, folder, keyword))) {
            not_made(path, keyword);
        }
    }

    Folder folder_of_type(std::string_view file_type, std::string_view keyword) const {
        const std::optional<FileKind> kind = file_kind_of(file_type);
        if (!kind) {
            fail(keyword, "unbekannte Dateiart \"" + display_name(file_type) + "\"");
        }
        return *kind == FileKind::lsd ? Folder::pointcloud : Folder::previews;
    }

    [[noreturn]] void not_made(const std::string& path, std::string_view keyword) const {
        fail(keyword, shown(path) + " ist kein Name, den der Lauf angelegt haben kann");
    }

  private:
    static std::size_t index(Folder folder) { return static_cast<std::size_t>(folder); }

    static bool lies_in(std::string_view path, std::string_view prefix) {
        // What follows the prefix must be a bare name, so a file in a subfolder does not count:
        // "P/Scans/x/a.lsd" does not lie in "P/Scans/", because "x/a.lsd" still holds a slash.
        return path.size() > prefix.size() && path.starts_with(prefix) &&
               is_record_name(path.substr(prefix.size()));
    }

    // An absolute path under the root as the current working folder spells it, as a record of
    // a run started with an absolute project path may hold. Only what follows the root is kept,
    // so the path can only ever come to lie in the project.
    void take_into_root(std::string& path) const {
        const std::string& root = prefixes_[index(Folder::root)];
        // Relative paths and those already in the root's spelling stay as they are, which also
        // makes a second call on the same path harmless.
        if (path.empty() || path.front() != '/' || path.starts_with(root)) {
            return;
        }
        std::error_code error;
        // With the root "P" and the working folder "/w", absolute_root becomes "/w/P/", and
        // "/w/P/Scans/a.lsd" turns into "P/Scans/a.lsd". If the absolute root cannot be
        // determined, the path stays unchanged and the folder comparison decides about it.
        const std::string absolute_root =
            join_path(std::filesystem::absolute(root_, error).lexically_normal().string(), "");
        if (!error && path.starts_with(absolute_root)) {
            path = root + path.substr(absolute_root.size());
        }
    }

    bool in_previews(std::string_view path) {
        const FoundFolder& pointcloud = pointcloud_folder();
        // Without a point-cloud folder the answer is no, so scan_file goes on with that folder and
        // folder_prefix reports that it is absent.
        return pointcloud.found() &&
               lies_in(path, join_path(join_path(pointcloud.path, preview_folder_name), ""));
    }

    const FoundFolder& pointcloud_folder() { return pointcloud_in(root_folder_, found_); }

    const std::string& folder_prefix(Folder folder, const std::string& path,
                                     std::string_view keyword) {
        std::string& prefix = prefixes_[index(folder)];
        // An empty prefix means that the folder has not been looked up yet. The root returns at
        // once, so checking a log entry needs no search for the point-cloud folder.
        if (folder == Folder::root || !prefix.empty()) {
            return prefix;
        }
        const FoundFolder& pointcloud = pointcloud_folder();
        if (!pointcloud.found()) {
            fail(keyword, shown(path) + ": das Projekt hat keinen Punktwolkenordner");
        }
        prefix = join_path(folder == Folder::pointcloud
                               ? pointcloud.path
                               : join_path(pointcloud.path, preview_folder_name),
                           "");
        return prefix;
    }

    // Once per folder: it must not lead out of the root, as opened beneath it.
    void confine(Folder folder, const std::string& path, std::string_view keyword) {
        if (folder == Folder::root || confined_[index(folder)]) {
            return;
        }
        // The previews lie inside the point-cloud folder, so the outer folder is checked first. If
        // that one leads out, the message names it and not the previews.
        if (folder == Folder::previews) {
            confine(Folder::pointcloud, path, keyword);
        }
        const bool leads_out = folder == Folder::pointcloud
                                   ? pointcloud_folder().leads_out()
                                   : previews_in(root_folder_, found_).leads_out();
        if (leads_out) {
            const std::string& prefix = folder_prefix(folder, path, keyword);
            // The last character of the prefix is its trailing slash, which is dropped so that the
            // message shows the folder itself.
            fail(keyword, shown(path) + " liegt hinter einem Verweis aus dem Projekt heraus: " +
                              shown(prefix.substr(0, prefix.size() - 1)));
        }
        // Set only after the check has passed. A failing folder throws before this and is never
        // marked as confined.
        confined_[index(folder)] = true;
    }

    const OpenFolder& root_folder_;
    ProjectFoldersFound& found_;
    const std::string& root_;
    std::string damaged_;
    std::array<std::string, 3> prefixes_;
    std::array<bool, 3> confined_{};
};

// No entry of one role may name the same file twice.
class OnceEach {
  public:
    OnceEach(const EntryCheck& check, std::string_view keyword)
        : check_(check), keyword_(keyword) {}

    // Call this only after the path has been checked and rewritten. Two spellings of one file are
    // equal text only then, and otherwise both would be accepted.
    void add(const std::string& path) {
        if (!seen_.insert(path).second) {
            check_.fail(keyword_, check_.shown(path) + " kommt doppelt vor");
        }
    }

  private:
    const EntryCheck& check_;
    std::string_view keyword_;
    // Holds views, not copies: the added strings must stay unchanged and in place for as long as
    // this object lives.
    std::unordered_set<std::string_view> seen_;
};

void require_temp_stamp(const EntryCheck& check, const std::string& stamp) {
    if (!is_digits(stamp)) {
        check.fail("temp-stempel", "\"" + display_name(stamp) + "\" ist kein Zeitstempel");
    }
}

void check_renames(EntryCheck& check, std::vector<JournalRename>& renames,
                   const std::string& stamp) {
    constexpr std::string_view keyword = "umbenennung";
    // Old and new names are tracked separately, because a name may be given up by one rename and
    // taken by another. Swapping a.lsd and b.lsd passes, while two renames to b.lsd are refused.
    OnceEach olds(check, keyword);
    OnceEach news(check, keyword);
    for (JournalRename& rename : renames) {
        // The file type fixes one folder for the old, the temporary and the new path alike, so no
        // rename can move a file from one folder to the other.
        const Folder folder = check.folder_of_type(rename.file_type, keyword);
        const std::string old_name(check.scan_name(rename.old_path, folder, keyword));
        check.rename_temporary(rename.temporary_path, old_name, folder, stamp, keyword);
        check.scan_name(rename.new_path, folder, keyword);
        olds.add(rename.old_path);
        news.add(rename.new_path);
    }
}

void check_removals(EntryCheck& check, std::vector<JournalRemoval>& removals,
                    const std::string& stamp) {
    constexpr std::string_view keyword = "entfernung";
    OnceEach paths(check, keyword);
    for (JournalRemoval& removal : removals) {
        const std::string name(check.scan_file(removal.path, keyword));
        // A removal carries no file type here. scan_file lets only PNG names through for the
        // previews and only LSD names for the point-cloud folder, so the suffix tells which of the
        // two it was.
        const Folder folder = name.ends_with(png_suffix) ? Folder::previews : Folder::pointcloud;
        check.rename_temporary(removal.temporary_path, name, folder, stamp, keyword);
        paths.add(removal.path);
    }
}

// The source of a copy lies in another project and is only ever looked at, never changed.
void check_copies(EntryCheck& check, RunJournal& journal) {
    constexpr std::string_view keyword = "kopie";
    OnceEach destinations(check, keyword);
    OnceEach temporaries(check, keyword);
    const std::vector<std::size_t>& removed = journal.sources_removed;
    // The position of a source matters, since sources_removed lists sources by their index in this
    // vector.
    for (std::size_t index = 0; index < journal.sources.size(); ++index) {
        // A failed source took its copies away itself: its names may be used again.
        const bool counted = std::find(removed.begin(), removed.end(), index) == removed.end();
        for (JournalCopy& copy : journal.sources[index].copies) {
            const std::string name(check.scan_file(copy.destination, keyword));
            const Folder folder =
                name.ends_with(png_suffix) ? Folder::previews : Folder::pointcloud;
            check.copy_temporary(copy.temporary_path, folder, keyword);
            // Copies of a failed source still have their names checked and are left out of the
            // duplicate test alone. If source 0 failed, source 1 may name the same destination; if
            // it did not, the second entry is refused.
            if (counted) {
                destinations.add(copy.destination);
                temporaries.add(copy.temporary_path);
            }
        }
    }
}

}  // namespace

bool is_record_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 is negative and would count as below 0x20. The
        // cast keeps names with umlauts in UTF-8 valid.
        const auto byte = static_cast<unsigned char>(c);
        return byte == '/' || byte < 0x20 || byte == 0x7F;
    });
}

void check_journal_entries(RunJournal& journal, const OpenFolder& project_root,
                           ProjectFoldersFound& found) {
    EntryCheck check(project_root, found, "Laufjournal beschädigt: " + journal.path);
    JournalPlan& plan = journal.plan;
    // The log and restore_from may be empty and are then skipped. The LSDX and the backup have no
    // such exception, so a record without either is refused.
    if (!plan.log_path.empty()) {
        check.log(plan.log_path, "log");
    }
    // Comes before the backups, whose names must begin with the name of this LSDX.
    const std::string lsdx_name = check.lsdx(plan.lsdx_path, "lsdx");
    check.backup(plan.backup_path, lsdx_name, "backup");
    if (!plan.restore_from.empty()) {
        check.backup(plan.restore_from, lsdx_name, "wiederherstellen-aus");
    }
    // The stamp is used only in the temporary names of renames and removals, so a journal with
    // neither is not refused over it.
    if (!plan.renames.empty() || !plan.removals.empty()) {
        require_temp_stamp(check, plan.temp_stamp);
    }
    check_renames(check, plan.renames, plan.temp_stamp);
    check_removals(check, plan.removals, plan.temp_stamp);
    check_copies(check, journal);
}

void check_history_entries(RunHistory& history, const OpenFolder& project_root,
                           ProjectFoldersFound& found, const std::string& history_path) {
    // Applies the same rules as for a journal, but a history entry is checked without temporary
    // names, so no stamp is needed.
    EntryCheck check(project_root, found, "Verlauf des letzten Laufs beschädigt: " + history_path);
    if (!history.log_path.empty()) {
        check.log(history.log_path, "log");
    }
    const std::string lsdx_name = check.lsdx(history.lsdx_path, "lsdx");
    check.backup(history.backup_path, lsdx_name, "backup");
    constexpr std::string_view rename_keyword = "umbenennung";
    OnceEach olds(check, rename_keyword);
    OnceEach news(check, rename_keyword);
    for (HistoryRename& rename : history.renames) {
        const Folder folder = check.folder_of_type(rename.file_type, rename_keyword);
        check.scan_name(rename.old_path, folder, rename_keyword);
        check.scan_name(rename.new_path, folder, rename_keyword);
        olds.add(rename.old_path);
        news.add(rename.new_path);
    }
    OnceEach copies(check, "kopie");
    for (HistoryCopy& copy : history.copies) {
        check.scan_file(copy.path, "kopie");
        copies.add(copy.path);
    }
}

}  // namespace trelvane
