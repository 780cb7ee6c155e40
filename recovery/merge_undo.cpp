/*
 * Deals with the files a merge copied when that merge is undone: it checks them against the
 * history, lists them for the preview, builds the journal's removals and takes them away through
 * the StepExecutor. CopyRemoval needs its calls in order: move_aside, then either put_back or
 * delete_aside, after which the copies are gone. It keeps only references, so the removals and the
 * executor must outlive it.
 */
#include "recovery/merge_undo.h"

#include "journal/journal_file.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/file_kind.h"
#include "project/file_stat.h"
#include "project/folder_files.h"
#include "project/paths.h"
#include "project/temporary_names.h"
#include "rename/preview_heads.h"

namespace trelvane {

namespace {

constexpr std::string_view copy_label = "Kopie";
using preview_heads::indent;

// The LSD copies lie beside the LSDX, the PNG copies in the preview folder.
std::vector<std::string> copy_names(const RunHistory& history, FileKind kind) {
    const bool beside_lsdx = kind == FileKind::lsd;
    const std::string lsdx_folder = parent_folder(history.lsdx_path);
    std::vector<std::string> names;
    for (const HistoryCopy& copy : history.copies) {
        // Both sides are truth values: a copy beside the LSDX matches when LSD names are wanted,
        // one elsewhere when they are not. The folder alone decides, so each copy lands in exactly
        // one of the two blocks.
        if ((parent_folder(copy.path) == lsdx_folder) == beside_lsdx) {
            names.push_back(base_name(copy.path));
        }
    }
    return names;
}

void append_block(std::string& text, std::string_view head, std::string_view type,
                  const std::vector<std::string>& names) {
    text += head;
    text += type;
    if (names.empty()) {
        text += "-Kopien: Keine Kopie zu entfernen\n";
    } else {
        text += "-Kopien entfernen (" + std::to_string(names.size()) + " Dateien):\n";
        for (const std::string& name : names) {
            text += indent;
            text += name;
            text += '\n';
        }
    }
    text += '\n';
}

// The copy's size and time as the history recorded them; its size alone where the disk does
// not keep a time set on a copy (the time recorded is the one the copy was given).
bool same_as_recorded(const OpenedEntries& entries, const HistoryCopy& copy,
                      const FileSizeAndTime& now) {
    if (now == copy.recorded) {
        return true;
    }
    // A differing time is excused only if the copy's folder is found not to keep set times; even
    // then the size must match.
    const std::optional<FolderEntry> entry = entries.entry(copy.path);
    return entry && !set_times_hold(*entry->folder) && now.size == copy.recorded.size;
}

}  // namespace

void examine_merge_copies(const OpenedEntries& entries, const RunHistory& history,
                          std::vector<std::string>& refusals) {
    for (const HistoryCopy& copy : history.copies) {
        // Caught per copy, so one unreadable file adds its refusal and the remaining copies are
        // still checked.
        try {
            const std::optional<FileStatus> now = entries.status(copy.path);
            if (!now) {
                refusals.push_back("Kopie des Laufs fehlt: " + copy.path);
            } else if (!same_as_recorded(entries, copy, now->size_and_time)) {
                refusals.push_back(
                    "Kopie wurde seit dem Lauf verändert (Größe oder Änderungszeit weicht ab): " +
                    copy.path);
            }
        } catch (const Error& error) {
            refusals.emplace_back(error.what());
        }
    }
}

std::size_t append_copies_to_remove(std::string& text, const RunHistory& history) {
    append_block(text, preview_heads::lsd, file_kind_label(FileKind::lsd),
                 copy_names(history, FileKind::lsd));
    append_block(text, preview_heads::png, file_kind_label(FileKind::png),
                 copy_names(history, FileKind::png));
    return history.copies.size();
}

// The temporary names depend on the stamp, and the moves and deletions later use the names stored
// here instead of forming them again.
std::vector<JournalRemoval> removals_of(const RunHistory& history, std::string_view temp_stamp) {
    std::vector<JournalRemoval> removals;
    removals.reserve(history.copies.size());
    for (const HistoryCopy& copy : history.copies) {
        removals.push_back({copy.path, temporary_name(copy.path, temp_stamp), copy.recorded});
    }
    return removals;
}

// An error leaves the loop at once, with earlier copies already aside and the final sync not
// reached.
void CopyRemoval::move_aside() {
    steps_.reserve(removals_.size());
    for (const JournalRemoval& removal : removals_) {
        const RunEntry copy = steps_.entry_of(removal.path);
        steps_.carry_out(rename_step(StepKind::move_aside, copy.folder, copy.name,
                                     base_name(removal.temporary_path), std::string(copy_label),
                                     std::string(copy_label) + ": " + copy.name + " → temp"));
    }
    steps_.sync_changed();
}

// Takes no list of its own: the executor has to know the steps that move_aside carried out.
void CopyRemoval::put_back() {
    steps_.put_back();
    steps_.sync_changed();
}

void CopyRemoval::delete_aside() {
    for (const JournalRemoval& removal : removals_) {
        // The folder is found through the original path and then used with the temporary name, so
        // both names must lie in the same folder.
        const RunEntry copy = steps_.entry_of(removal.path);
        steps_.carry_out(remove_step(copy.folder, base_name(removal.temporary_path),
                                     std::string(copy_label), "Kopie entfernt: " + removal.path));
    }
    steps_.sync_changed();
}

}  // namespace trelvane
