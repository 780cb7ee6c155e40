/*
 * Compares the journal of an interrupted run with what stands on disk and gives each rename, copy,
 * removal and the LSDX a state. examine_interrupted_run opens the project root once, reads the
 * journal through it, opens the folders the entries lie in and hands each entry to its finder.
 * Disagreements collect as German lines in run.mismatches, and one line is enough to make
 * can_roll_back and can_finish false. An error on a single entry becomes such a line, so the
 * others are still examined, while a journal that cannot be read throws. second_name serves
 * renames, copies and removals alike, wherever a half-done step left one file under two names.
 */
#include "recovery/interrupted_run.h"

#include <algorithm>
#include <cerrno>

#include "journal/journal_file.h"
#include "journal/journal_read.h"
#include "journal/run_history.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/file_io.h"
#include "project/file_stat.h"
#include "project/folder_files.h"
#include "project/found_folders.h"
#include "project/lsdx_document.h"
#include "project/opened_entries.h"
#include "project/paths.h"
#include "project/rename_way.h"
#include "project/run_folders.h"
#include "project/run_log.h"
#include "rename/lsdx_rename.h"

namespace trelvane {

namespace {

// The copy is its source's: same size, and the same modification time or, on a disk that
// cannot keep times (FAT, exFAT, shares), the same bytes. The source lies in another project
// and is looked at by its path.
bool copy_of_source(const OpenedEntries& entries, const std::string& copy,
                    const std::string& source) {
    const std::optional<FileStatus> copied = entries.status(copy);
    const std::optional<FileStatus> original = status_of(source, FollowLinks::yes);
    // A different size settles the question without reading content, and a side that does not
    // exist counts as no match.
    if (!copied || !original || copied->size_and_time.size != original->size_and_time.size) {
        return false;
    }
    if (copied->size_and_time == original->size_and_time) {
        return true;
    }
    // Reached only when the sizes agree and the times do not, so the costly byte comparison runs
    // just where the cheap test cannot decide.
    const std::optional<FolderEntry> entry = entries.entry(copy);
    return entry && same_content_at(*entry->folder, entry->name, source);
}

// The way the run took in the folder: as journaled, or, for a folder it made later, as the
// disk answers now. Journals of older runs record no way; their fallback only ever linked.
std::optional<RenameWay> way_in(const RunJournal& journal, const OpenedEntries& entries,
                                const std::string& folder) {
    if (const std::optional<RenameWay> recorded = journal.rename_way_in(folder)) {
        return recorded;
    }
    // Without a known way, second_name accepts only two links of one inode and never takes an
    // empty file for a placeholder.
    if (journal.rename_ways.empty()) {
        return std::nullopt;
    }
    const OpenFolder* open = entries.folder(folder);
    return open != nullptr ? find_rename_way_at(*open) : std::nullopt;
}

// Of a file under two neighbouring names of one rename (earlier, later in the order the run
// renames), the name that a stopped fallback rename left in addition; none when the two are
// not such a pair. Two links of one inode are one file whichever goes; a placeholder is the
// run's empty file, only where the folder's way makes them.
std::optional<std::string> second_name(const OpenedEntries& entries, const std::string& earlier,
                                       const std::string& later,
                                       const std::optional<RenameWay>& way) {
    const std::optional<FileStatus> first = entries.status(earlier);
    const std::optional<FileStatus> second = entries.status(later);
    if (!first || !second || !first->identity.regular || !second->identity.regular) {
        return std::nullopt;
    }
    // Must come before the size tests: two links of an empty file also both show size 0, and they
    // are one file whatever the folder's way is.
    if (first->identity.same_file(second->identity)) {
        return later;
    }
    if (way != RenameWay::placeholder) {
        return std::nullopt;
    }
    // With the placeholder way, sizes 500 and 0 give the later name, 0 and 500 the earlier one, 0
    // and 0 the later one because it is tested first, and 500 and 300 none, as neither file is an
    // empty placeholder.
    if (second->identity.size == 0) {
        return later;
    }
    if (first->identity.size == 0) {
        return earlier;
    }
    return std::nullopt;
}

// Counts under how many of its three names the file stands. One name gives the state directly. Two
// are accepted only as neighbours in the order old, temporary, new, and only if second_name
// explains them as one stopped step. Old and new without the temporary name, or all three, end as
// several_names.
RenameFinding rename_finding(const JournalRename& rename, const RunJournal& journal,
                             const OpenedEntries& entries) {
    const bool at_old = entries.stands(rename.old_path);
    const bool at_temporary = entries.stands(rename.temporary_path);
    const bool at_new = entries.stands(rename.new_path);
    const int names = int{at_old} + int{at_temporary} + int{at_new};
    if (names == 0) {
        return {rename, NameState::missing, {}};
    }
    if (names == 1) {
        return {rename,
                at_old ? NameState::old_name
                       : (at_temporary ? NameState::temporary_name : NameState::new_name),
                {}};
    }
    // The temporary name is the middle one, so two names including it are always neighbours: old
    // and temporary, or temporary and new.
    if (names == 2 && at_temporary) {
        const std::string& earlier = at_old ? rename.old_path : rename.temporary_path;
        const std::string& later = at_old ? rename.temporary_path : rename.new_path;
        // The way is asked for the folder of the later name, since that is where the forward
        // rename creates its entry.
        if (const std::optional<std::string> second = second_name(
                entries, earlier, later, way_in(journal, entries, parent_folder(later)))) {
            // second is the name to give up, so the state takes the other one. With old and
            // temporary present, second at the temporary name keeps old_name; if the old name is
            // the empty placeholder, the state is temporary_name.
            const bool keeps_earlier = *second == later;
            const NameState kept =
                at_old ? (keeps_earlier ? NameState::old_name : NameState::temporary_name)
                       : (keeps_earlier ? NameState::temporary_name : NameState::new_name);
            return {rename, kept, *second};
        }
    }
    return {rename, NameState::several_names, {}};
}

// Expects a finding that is missing or several_names; a state with a single name would be worded
// as several. The finding does not hold which names stand, so they are looked up again for the
// message.
std::string rename_mismatch(const RenameFinding& finding, const OpenedEntries& entries) {
    const JournalRename& rename = finding.rename;
    if (finding.state == NameState::missing) {
        return "Datei fehlt: " + rename.old_path + " (weder unter altem, temporärem noch neuem " +
               "Namen vorhanden)";
    }
    std::string names;
    for (const std::string* path : {&rename.old_path, &rename.temporary_path, &rename.new_path}) {
        if (entries.stands(*path)) {
            names += names.empty() ? "" : ", ";
            names += base_name(*path);
        }
    }
    return "Datei unter mehreren Namen vorhanden: " + rename.old_path + " (" + names + ")";
}

// A file at the temporary name decides the state, whatever stands at the destination, because the
// copy has then not been fully moved to its final name. Only without it is the destination
// compared with the source.
CopyFinding copy_finding(const JournalCopy& copy, const RunJournal& journal,
                         const OpenedEntries& entries) {
    // destination_too starts as the plain fact that something stands at the destination. It is
    // cleared below once that file is explained, so in the result it is true only for a second
    // file beside the temporary one that is not the run's own.
    CopyFinding finding{copy, CopyState::not_begun, entries.stands(copy.destination), false};
    if (entries.stands(copy.temporary_path)) {
        finding.state = CopyState::temporary;
        // An empty result and the temporary name both compare unequal to the destination, so
        // either leaves the conflict standing. Only the destination itself may be marked as ours,
        // since recovery removes it along with the temporary file.
        if (finding.destination_too &&
            second_name(entries, copy.temporary_path, copy.destination,
                        way_in(journal, entries, parent_folder(copy.destination))) ==
                copy.destination) {
            finding.destination_too = false;
            finding.destination_ours = true;
        }
    } else if (finding.destination_too) {
        // The temporary name is gone, so this is either the finished copy or a file the run did
        // not make. A single name is no conflict, hence the flag is cleared in both cases.
        finding.state = copy_of_source(entries, copy.destination, copy.source) ? CopyState::complete
                                                                               : CopyState::foreign;
        finding.destination_too = false;
    }
    return finding;
}

std::optional<FileSizeAndTime> size_and_time_in(const OpenedEntries& entries,
                                                const std::string& path) {
    const std::optional<FileStatus> status = entries.status(path);
    return status ? std::optional(status->size_and_time) : std::nullopt;
}

// A copy under its name or aside must still be the one the merge made; a changed one may hold
// someone's work and is left alone.
RemovalFinding removal_finding(const JournalRemoval& removal, const RunJournal& journal,
                               const OpenedEntries& entries, std::vector<std::string>& mismatches) {
    // Each optional is both the presence flag and the value to compare, so clearing one makes the
    // code below treat that name as absent.
    std::optional<FileSizeAndTime> at_name = size_and_time_in(entries, removal.path);
    std::optional<FileSizeAndTime> aside = size_and_time_in(entries, removal.temporary_path);
    std::string second;
    if (at_name && aside) {
        const std::optional<std::string> left =
            second_name(entries, removal.path, removal.temporary_path,
                        way_in(journal, entries, parent_folder(removal.path)));
        // Two unrelated files: neither can be picked as the copy, so the removal is reported
        // without comparing sizes or times.
        if (!left) {
            mismatches.push_back("Kopie unter zwei Namen vorhanden: " + removal.path + " und " +
                                 removal.temporary_path);
            return {removal, RemovalState::both_names, {}};
        }
        // Dropping the surplus name leaves one value set, so the comparison below sees the real
        // copy and not an empty placeholder. If second is the temporary name, aside is cleared and
        // the state becomes at_name.
        second = *left;
        (second == removal.path ? at_name : aside).reset();
    }
    // With neither name standing, the deletion counts as done. This state also rules out a
    // rollback through copies_deleted.
    if (!at_name && !aside) {
        return {removal, RemovalState::deleted, {}};
    }
    // A changed copy still gets the state of the name it stands under; it is the line in
    // mismatches that stops recovery from touching it.
    if ((at_name ? *at_name : *aside) != removal.recorded) {
        mismatches.push_back(
            "Kopie wurde seit dem Lauf verändert (Größe oder Änderungszeit weicht ab): " +
            (at_name ? removal.path : removal.temporary_path));
    }
    return {removal, at_name ? RemovalState::at_name : RemovalState::temporary_name, second};
}

// The folders the journal's entries lie in, as its check found them beneath the root it was
// read from, and the LSDX placed in them (lsdx_failure tells why it could not be).
struct ExaminedFolders {
    OpenedRunFolders opened;
    std::string lsdx_failure;
};

// A failure to place the LSDX is kept as text instead of thrown, so renames and copies can still
// be examined. read_if_present throws it later, when the LSDX itself is wanted.
ExaminedFolders examined_folders(OpenFolder root, ProjectFoldersFound found,
                                 const JournalPlan& plan) {
    ExaminedFolders examined{
        open_found_folders(std::move(root), std::move(found), lsdx_folder(plan.lsdx_path), {},
                           PreviewsOut::left_alone),
        {}};
    if (examined.opened.folders) {
        try {
            place_lsdx(*examined.opened.folders, plan.lsdx_path);
        } catch (const Error& error) {
            examined.lsdx_failure = error.what();
        }
    }
    return examined;
}

// None when nothing stands at path. The LSDX is read in the folder it leads to (it may be a
// link staying in the project); a backup is the tool's own file: a link planted at its name is
// refused, never read.
std::optional<std::string> read_if_present(const ExaminedFolders& examined, const std::string& path,
                                           bool is_lsdx) {
    const OpenedRunFolders& opened = examined.opened;
    // Folders that are missing count as a file that is not there, while folders that could not be
    // opened for another reason are an error.
    if (opened.missing()) {
        return std::nullopt;
    }
    if (!opened.folders) {
        throw Error(opened.failure);
    }
    const RunFolders& folders = *opened.folders;
    const FolderEntry entry = entry_of(folders, path);
    // Checked before lsdx_failure, so an absent LSDX is reported as missing and not with the error
    // that placing it gave.
    if (!status_at(*entry.folder, entry.name)) {
        return std::nullopt;
    }
    if (is_lsdx) {
        if (!examined.lsdx_failure.empty()) {
            throw Error(examined.lsdx_failure);
        }
        // Reads through the folder and name that place_lsdx settled, which can differ from the
        // entry when the LSDX is a link.
        return read_file_at(folders.lsdx_folder(), folders.lsdx_name);
    }
    return read_file_at(*entry.folder, entry.name);
}

// Compares the LSDX first with the backup and then with what the run would have written. That
// second content comes from the restore_from file, from the rewrite of the backup, or from a
// fingerprint, depending on the plan. An Error while reading or rebuilding gives other_content and
// a line in mismatches.
void examine_lsdx(InterruptedRun& run, const ExaminedFolders& opened,
                  const std::string* known_new_bytes) {
    const JournalPlan& plan = run.journal.plan;
    std::optional<std::string> current;
    std::optional<std::string> backup;
    try {
        current = read_if_present(opened, plan.lsdx_path, true);
        backup = read_if_present(opened, plan.backup_path, false);
    } catch (const Error& error) {
        run.mismatches.emplace_back(error.what());
        run.lsdx = LsdxState::other_content;
        return;
    }
    if (!current) {
        run.lsdx = LsdxState::missing;
        run.mismatches.push_back("LSDX-Datei fehlt: " + plan.lsdx_path);
        return;
    }
    // Without the backup neither the old content nor a rewrite of it can be established, so the
    // state stays other_content even if the LSDX is intact.
    if (!backup) {
        run.lsdx = LsdxState::other_content;
        run.mismatches.push_back("Backup der LSDX-Datei fehlt: " + plan.backup_path);
        return;
    }
    // Tested before the new content, so a run whose result equals the backup counts as
    // old_content.
    if (*current == *backup) {
        run.lsdx = LsdxState::old_content;
        return;
    }
    bool is_new = false;
    // Must precede the renaming branch: is_renaming_run is true for every kind but merge, so an
    // undo that restores from a file would otherwise be compared with a rewrite.
    if (!plan.restore_from.empty()) {
        try {
            // An absent restore_from file yields none, which never equals current, as current
            // holds a value here.
            is_new = read_if_present(opened, plan.restore_from, false) == current;
        } catch (const Error& error) {
            run.mismatches.emplace_back(error.what());
            run.lsdx = LsdxState::other_content;
            return;
        }
    } else if (run.is_renaming_run()) {
        try {
            // Bytes the caller has already computed spare parsing and rewriting the backup a
            // second time.
            is_new = *current == (known_new_bytes != nullptr
                                      ? *known_new_bytes
                                      : rewritten_lsdx_bytes(run.journal, *backup));
        } catch (const Error& error) {
            run.mismatches.emplace_back(error.what());
            run.lsdx = LsdxState::other_content;
            return;
        }
    } else {
        // For a merge the journal holds only a fingerprint of the announced bytes, so the current
        // content is fingerprinted and compared with that.
        is_new = run.journal.lsdx_target == fingerprint_of(*current);
    }
    run.lsdx = is_new ? LsdxState::new_content : LsdxState::other_content;
    if (!is_new) {
        run.mismatches.push_back(
            "LSDX-Datei wurde nach dem Abbruch verändert (weder der Inhalt des Backups noch der "
            "des Laufs): " +
            plan.lsdx_path);
    }
}

}  // namespace

// False for a run without removals, and true as soon as one copy is gone under both of its names.
bool InterruptedRun::copies_deleted() const {
    for (const RemovalFinding& finding : removals) {
        if (finding.state == RemovalState::deleted) {
            return true;
        }
    }
    return false;
}

// The sum can be smaller than the number of renames: of five files with two old, one temporary,
// one new and one missing, the counts are 2, 1 and 1.
NameCounts InterruptedRun::name_counts() const {
    NameCounts counts;
    for (const RenameFinding& finding : renames) {
        switch (finding.state) {
            case NameState::old_name:
                ++counts.old_name;
                break;
            case NameState::temporary_name:
                ++counts.temporary_name;
                break;
            case NameState::new_name:
                ++counts.new_name;
                break;
            // Listed by name instead of a default, so a compiler can warn when a new state is
            // added and not handled here.
            case NameState::missing:
            case NameState::several_names:
                break;
        }
    }
    return counts;
}

// Repeats parse, rewrite and serialize on the backup. The result is compared byte for byte, so if
// these steps or their parameters drift from what the run itself does, a finished run is taken for
// other_content.
std::string rewritten_lsdx_bytes(const RunJournal& journal, std::string_view backup) {
    const JournalPlan& plan = journal.plan;
    if (!plan.rewrite) {
        throw Error("Laufjournal ohne Umbenennungsparameter: " + journal.path);
    }
    const JournalRewrite& rewrite = *plan.rewrite;
    const RenameParams params{rewrite.cluster_name, rewrite.scan_prefix, rewrite.removed_strings,
                              rewrite.lsd_width, rewrite.png_width};
    LsdxDocument document = parse_lsdx(backup, plan.backup_path);
    RunLog unwritten("Wiederherstellung-Vergleich");  // without a sink: the lines are dropped
    rewrite_lsdx_names(document, params, unwritten);
    return serialize_lsdx(document);
}

std::optional<InterruptedRun> examine_interrupted_run(const std::string& project_root,
                                                      const std::string* known_new_bytes) {
    // Opened once: the journal and the history are looked at through it, not by the path again.
    std::optional<OpenFolder> opened = open_folder_if_present(project_root, LastLink::follow);
    if (!opened) {
        return std::nullopt;
    }
    OpenFolder root = std::move(*opened);
    ProjectFoldersFound found;
    // found is filled while the journal is read and later tells examined_folders which folders to
    // open.
    std::optional<RunJournal> journal = read_run_journal_at(root, found);
    if (!journal) {
        return std::nullopt;
    }
    InterruptedRun run;
    run.project_root = project_root;
    run.journal = std::move(*journal);
    FileStatus history;
    // Has to happen before root is moved into examined_folders below.
    const int history_err = status_at_or_errno(root, run_history_file_name, history);
    // ENOENT is a valid answer, no history. Any other error leaves open whether the history is
    // gone, and guessing could wrongly allow or forbid a rollback.
    if (history_err != 0 && history_err != ENOENT) {
        throw_file_error("Datei kann nicht geprüft werden", root.path_of(run_history_file_name),
                         history_err);
    }
    // After the check above, a nonzero value can only mean that the history file does not exist.
    run.history_used_up = run.journal.plan.kind == RunKind::undo && history_err != 0;
    const ExaminedFolders folders =
        examined_folders(std::move(root), std::move(found), run.journal.plan);
    const OpenedEntries entries(folders.opened);
    run.renames.reserve(run.journal.plan.renames.size());
    for (const JournalRename& rename : run.journal.plan.renames) {
        try {
            run.renames.push_back(rename_finding(rename, run.journal, entries));
            if (run.renames.back().state == NameState::missing ||
                run.renames.back().state == NameState::several_names) {
                run.mismatches.push_back(rename_mismatch(run.renames.back(), entries));
            }
        } catch (const Error& error) {
            run.mismatches.emplace_back(error.what());
            // A rename that could not be examined gets a state that name_counts leaves out; the
            // line added above already blocks recovery.
            run.renames.push_back({rename, NameState::several_names, {}});
        }
    }
    // Holds positions in journal.sources, which is why the loop below runs by index.
    const std::vector<std::size_t>& removed = run.journal.sources_removed;
    for (std::size_t index = 0; index < run.journal.sources.size(); ++index) {
        // A failed source took its copies away itself: its names now belong to others, if any.
        if (std::find(removed.begin(), removed.end(), index) != removed.end()) {
            continue;
        }
        for (const JournalCopy& copy : run.journal.sources[index].copies) {
            try {
                run.copies.push_back(copy_finding(copy, run.journal, entries));
            } catch (const Error& error) {
                run.mismatches.emplace_back(error.what());
                // The error text is already in mismatches, so the loop moves on; otherwise the
                // foreign state would add a second line for the same copy.
                run.copies.push_back({copy, CopyState::foreign, false, false});
                continue;
            }
            const CopyFinding& finding = run.copies.back();
            if (finding.destination_too) {
                run.mismatches.push_back("Kopie unter zwei Namen vorhanden: " +
                                         copy.temporary_path + " und " + copy.destination);
            } else if (finding.state == CopyState::foreign) {
                run.mismatches.push_back(
                    "Kopie stimmt nicht mit ihrer Quelle überein (Größe oder "
                    "Änderungszeit): " +
                    copy.destination + " ← " + copy.source);
            }
        }
    }
    run.removals.reserve(run.journal.plan.removals.size());
    for (const JournalRemoval& removal : run.journal.plan.removals) {
        try {
            // removal_finding adds its own lines to mismatches, so unlike the renames and copies
            // nothing is worded here.
            run.removals.push_back(removal_finding(removal, run.journal, entries, run.mismatches));
        } catch (const Error& error) {
            run.mismatches.emplace_back(error.what());
            run.removals.push_back({removal, RemovalState::both_names, {}});
        }
    }
    examine_lsdx(run, folders, known_new_bytes);
    // When the folders were not opened or the LSDX could not be placed, run.folders stays empty.
    // examine_lsdx has by then added a mismatch in each of these cases, so recovery is refused
    // anyway.
    if (folders.opened.folders && folders.lsdx_failure.empty()) {
        try {
            run.folders = identities_of(*folders.opened.folders);
        } catch (const Error& error) {
            run.mismatches.emplace_back(error.what());
        }
    }
    return run;
}

}  // namespace trelvane
