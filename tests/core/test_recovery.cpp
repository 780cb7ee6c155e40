/*
 * Checks that a renaming or merge run stopped part way can be examined, rolled back or finished.
 * The stopped states are built by hand in temporary folders: a fixture writes the journal first,
 * then carries out a chosen part of the run's renames, copies and LSDX save. The tests then call
 * recovery and compare names, file contents and log lines with what was recorded beforehand, or
 * with a twin project that ran undisturbed. Order matters throughout: originals are recorded
 * before the first rename, and the stopped state must be complete before recovery is called.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "journal/journal_file.h"
#include "project/discovery.h"
#include "project/file_io.h"
#include "project/lsdx_document.h"
#include "project/paths.h"
#include "recovery/interrupted_run.h"
#include "recovery/recovery_texts.h"
#include "recovery/run_recovery.h"
#include "rename/project_plan.h"
#include "rename/project_rename.h"
#include "rename/scan_numbering.h"
#include "tests/support/by_path.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_1_records.h"

namespace trelvane {
namespace {

using testing::logged_messages;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::sorted_entries;
using testing::TempDir;
using testing::with_scans;
using testing::write_file;

using Names = std::vector<std::string>;

// Fixed so that expectations can spell names out: the first stamp ends the backup's name,
// P.lsdx.backup_20260114_090503, and the second ends the temporary names, such as
// 3.lsd_temp_20260114090503. Changing a value means changing those literal strings too.
constexpr const char* file_stamp_text = "20260114_090503";
constexpr const char* temp_stamp_text = "20260114090503";
constexpr const char* started = "2026-01-14 09:05:03,123";

// Plans from the files on disk, so it has to be called while they still bear their old names. The
// interrupted project and its twin both plan through here, which gives them the same new names and
// the same backup stamp.
ProjectRenameJob job_for(const std::string& root) {
    const std::string pointcloud = pointcloud_of(root);
    return plan_project_rename(
        {root, pointcloud, pointcloud + "/P.lsdx", find_preview_folder(pointcloud)}, {},
        file_stamp_text, RenameOrder::by_scan_number);
}

// A project "P" whose renaming run was stopped after some of its physical steps, with the
// journal the run wrote before its first rename, and a twin project that ran to its end.
struct InterruptedProject {
    // Members are initialised in declaration order and the first five build on each other: root is
    // made under dir, pointcloud comes from root, lsdx from pointcloud, and original_lsdx is read
    // through lsdx. Reordering them would use a member before it has its value.
    TempDir dir;
    std::string root;
    std::string pointcloud;
    std::string lsdx;
    std::string original_lsdx;
    Names original_entries;
    Names original_previews;
    JournalPlan plan;

    // Ends with the files under their old names and the journal and backup written, as if the run
    // had stopped before its first rename. How far it got is then chosen with rename_first and
    // save_new_lsdx.
    InterruptedProject(int scans, bool previews)
        : root(make_project(dir / "run", "P", with_scans(scans, previews))),
          pointcloud(pointcloud_of(root)),
          lsdx(pointcloud + "/P.lsdx"),
          original_lsdx(read_file(lsdx)) {
        const ProjectRenameJob job = job_for(root);
        plan.kind = RunKind::single_project;
        plan.started = started;
        plan.log_path = root + "/renamer.log";
        plan.lsdx_path = lsdx;
        // Made while the LSDX still has its original content, because save_new_lsdx later derives
        // the new content from this copy.
        plan.backup_path = testing::make_lsdx_backup_by_path(lsdx, file_stamp_text);
        plan.temp_stamp = temp_stamp_text;
        plan.rewrite = JournalRewrite{"P", "P", {}, job.params.lsd_width, job.params.png_width};
        // LSD entries go in before PNG entries, so with 5 scans and previews renames[0] to
        // renames[4] are scans and the rest previews. Tests that pick an entry by index rely on
        // this.
        for (const auto& [type, renames] :
             {std::pair{"LSD", &job.lsd_renames}, std::pair{"PNG", &job.png_renames}}) {
            for (const Rename& rename : *renames) {
                // The stamp is appended to the full old name: 1.lsd becomes
                // 1.lsd_temp_20260114090503 in the same folder and P_01.lsd after that.
                plan.renames.push_back({type, rename.source,
                                        rename.source + "_temp_" + temp_stamp_text, rename.target});
            }
        }
        // Listed after the backup was made, so the backup is one of the entries expected to remain
        // after a roll back.
        original_entries = sorted_entries(pointcloud);
        original_previews = previews ? sorted_entries(pointcloud + "/Previews") : Names{};
        JournalWriter journal(root, plan);  // left in place, as a killed run leaves it
    }

    // The run's physical renames in its order: per file type phase one, then phase two.
    void rename_first(std::size_t steps) {
        // With 5 scans and previews this holds 20 renames: 0 to 4 take the LSD files to temporary
        // names, 5 to 9 to their new ones, and 10 to 19 do the same for the PNG files. Playing
        // starts at index 0 each time, so call it once per project; on a second call the first
        // source would already be gone.
        std::vector<std::pair<std::string, std::string>> order;
        for (const char* type : {"LSD", "PNG"}) {
            for (const JournalRename& r : plan.renames) {
                if (r.file_type == type) {
                    order.emplace_back(r.old_path, r.temporary_path);
                }
            }
            for (const JournalRename& r : plan.renames) {
                if (r.file_type == type) {
                    order.emplace_back(r.temporary_path, r.new_path);
                }
            }
        }
        // A fatal assertion leaves this helper but not the test that called it, which goes on with
        // no step played.
        ASSERT_LE(steps, order.size());
        for (std::size_t i = 0; i < steps; ++i) {
            testing::rename_no_replace_by_path(order[i].first, order[i].second);
        }
    }
    // Two renames per file, one to the temporary and one to the new name: 4 scans without previews
    // give 8.
    std::size_t all_steps() const { return 2 * plan.renames.size(); }

    // Builds the new content from the backup and the plan instead of the file in place, so that
    // recovery recognises it as the run's own. Belongs after the last rename, where the run saves
    // its LSDX.
    void save_new_lsdx() {
        RunJournal journal;
        journal.plan = plan;
        write_file_atomically(lsdx, rewritten_lsdx_bytes(journal, read_file(plan.backup_path)));
    }

    // For a project made without previews this gives an empty list and does not look for the
    // folder, so the comparison with original_previews still holds.
    Names previews_now() const {
        return original_previews.empty() ? Names{} : sorted_entries(pointcloud + "/Previews");
    }
};

// The same project carried out without interruption, for the names and bytes it ends with.
struct FinishedTwin {
    TempDir dir;
    std::string pointcloud;
    FinishedTwin(int scans, bool previews) {
        // Same project name as the interrupted one but a temporary directory of its own, so
        // listings and LSDX bytes can be compared directly.
        const std::string root = make_project(dir / "twin", "P", with_scans(scans, previews));
        pointcloud = pointcloud_of(root);
        RunLog log("recovery_test_twin");
        carry_out_project_rename(job_for(root), log, BackupLogForm::full_path);
    }
};

void expect_rolled_back(const InterruptedProject& project) {
    EXPECT_EQ(sorted_entries(project.pointcloud), project.original_entries);
    EXPECT_EQ(project.previews_now(), project.original_previews);
    EXPECT_EQ(read_file(project.lsdx), project.original_lsdx);
    for (const JournalRename& r : project.plan.renames) {
        // The content tells which file stands under a name: 1.lsd must read "lsd 1" and 1.png "png
        // 1". Two files that swapped names on the way back would pass the listing above but fail
        // here.
        const std::string number = base_name(r.old_path).substr(0, base_name(r.old_path).find('.'));
        EXPECT_EQ(read_file(r.old_path), (r.file_type == "LSD" ? "lsd " : "png ") + number);
    }
}

// The twin must have been built with the same scan count and previews setting as the project,
// since its listing serves as the expected one, backup included.
void expect_finished(const InterruptedProject& project, const FinishedTwin& twin) {
    EXPECT_EQ(sorted_entries(project.pointcloud), sorted_entries(twin.pointcloud));
    if (!project.original_previews.empty()) {
        EXPECT_EQ(project.previews_now(), sorted_entries(twin.pointcloud + "/Previews"));
    }
    EXPECT_EQ(read_file(project.lsdx), read_file(twin.pointcloud + "/P.lsdx"));
}

// The steps are counted as rename_first counts them. A saved LSDX goes together with the full
// number of steps, because the save follows the last rename.
struct Cut {
    std::size_t steps;
    bool lsdx_saved;
};

// Ten cuts, two actions and two journal versions make 40 recoveries. The cuts lie inside each
// phase and on the borders between phases, where a file type has just become wholly temporary or
// wholly new.
TEST(Recovery, EveryCutOfARenamingRunRollsBackAndFinishesToAConsistentProject) {
    constexpr int scans = 5;
    const FinishedTwin twin(scans, true);
    // 10 files: LSD phase one ends after 5 steps, LSD after 10, PNG phase one after 15.
    const Cut cuts[] = {{0, false},  {3, false},  {5, false},  {7, false},  {10, false},
                        {13, false}, {15, false}, {18, false}, {20, false}, {20, true}};
    // A journal the previous version left, keeping paths, is recovered the same way.
    for (const Cut cut : cuts) {
        for (const auto& [action, version_1] :
             {std::pair{RecoveryAction::roll_back, false}, std::pair{RecoveryAction::finish, false},
              std::pair{RecoveryAction::roll_back, true},
              std::pair{RecoveryAction::finish, true}}) {
            SCOPED_TRACE(std::to_string(cut.steps) + (cut.lsdx_saved ? " + LSDX" : "") +
                         (action == RecoveryAction::finish ? " finish" : " roll back") +
                         (version_1 ? " version 1" : ""));
            // Built anew for each combination, since a recovery moves files and removes the
            // journal. The twin is just read, so one serves them all.
            InterruptedProject project(scans, true);
            project.rename_first(cut.steps);
            if (cut.lsdx_saved) {
                project.save_new_lsdx();
            }
            if (version_1) {
                const std::string journal = journal_path(project.root);
                write_file(journal, testing::as_version_1(read_file(journal),
                                                          base_name(project.pointcloud)));
            }
            const std::optional<InterruptedRun> run = examine_interrupted_run(project.root);
            ASSERT_TRUE(run);
            EXPECT_TRUE(run->mismatches.empty());
            // Renamed files alone do not make the LSDX new: after 20 steps without the save it
            // still counts as old_content. Examining must also leave the journal in place, because
            // the recovery below needs it.
            EXPECT_EQ(run->lsdx, cut.lsdx_saved ? LsdxState::new_content : LsdxState::old_content);

            const RecoveryResult result = recover_interrupted_run(project.root, action);
            ASSERT_EQ(result.end, RunEnd::done) << result.message;
            EXPECT_FALSE(has_run_journal(project.root));
            if (action == RecoveryAction::roll_back) {
                expect_rolled_back(project);
            } else {
                expect_finished(project, twin);
            }
            // Idempotent: a second recovery finds nothing to do and changes nothing.
            EXPECT_EQ(recover_interrupted_run(project.root, action).end, RunEnd::nothing_to_do);
        }
    }
}

// The first recovery is played by hand as the beginning of a roll back; the second one then has to
// complete in either direction, whichever way the first was heading.
TEST(Recovery, ARecoveryStoppedHalfWayIsTakenUpByTheNextOneEitherWay) {
    const FinishedTwin twin(4, false);
    for (const RecoveryAction second : {RecoveryAction::roll_back, RecoveryAction::finish}) {
        InterruptedProject project(4, false);
        project.rename_first(project.all_steps());
        project.save_new_lsdx();
        // A roll back that stopped after its LSDX restore and two files of its phase one.
        write_file_atomically(project.lsdx, read_file(project.plan.backup_path));
        // Files 1 and 2 end up temporary while 3 and 4 keep their new names. The forward order of
        // rename_first cannot produce this mix, so recovery must not infer a file's state from its
        // place in the order.
        for (std::size_t i = 0; i < 2; ++i) {
            testing::rename_no_replace_by_path(project.plan.renames[i].new_path,
                                               project.plan.renames[i].temporary_path);
        }
        ASSERT_EQ(recover_interrupted_run(project.root, second).end, RunEnd::done);
        if (second == RecoveryAction::roll_back) {
            expect_rolled_back(project);
        } else {
            expect_finished(project, twin);
        }
    }
}

TEST(Recovery, TemporaryFilesOfAStoppedSaveOrJournalCreationGoOnlyTheirOwnNames) {
    InterruptedProject project(2, false);
    project.rename_first(4);
    // The two names that are to go end in six letters and digits after ".tmp-". The foreign one
    // starts like the first but has a longer ending with hyphens, so a match on the beginning
    // alone would delete it.
    const std::string save_temp = project.pointcloud + "/.P.lsdx.tmp-a1B2c3";
    const std::string journal_temp = project.root + "/.trelvane-lauf.journal.tmp-Zz9y8X";
    const std::string foreign = project.pointcloud + "/.P.lsdx.tmp-nicht-vom-lauf";
    for (const std::string& path : {save_temp, journal_temp, foreign}) {
        // The three files get the same bytes, which leaves the name as the one thing that can tell
        // them apart.
        write_file(path, "<LSDX");
    }
    ASSERT_EQ(recover_interrupted_run(project.root, RecoveryAction::finish).end, RunEnd::done);
    EXPECT_FALSE(testing::exists(save_temp));
    EXPECT_FALSE(testing::exists(journal_temp));
    EXPECT_TRUE(testing::exists(foreign));

    // Without a journal only a stopped journal creation can have left something.
    write_file(journal_temp, "trelvane-lauf-journal");
    // Clearing away the leftover does not count as a recovery, hence nothing_to_do although a file
    // is removed.
    EXPECT_EQ(recover_interrupted_run(project.root, RecoveryAction::roll_back).end,
              RunEnd::nothing_to_do);
    EXPECT_FALSE(testing::exists(journal_temp));
}

TEST(Recovery, StepsGoToTheProjectLogInTheLineFormat) {
    const std::string head =
        std::string("Unterbrochener Lauf (Einzelprojekt-Umbenennung, begonnen ") + started + "): ";
    {
        InterruptedProject project(2, false);
        // With 2 scans, three steps leave 1.lsd as P_01.lsd and 2.lsd temporary. Rolling back
        // therefore logs P_01.lsd going to temp first and then both files returning; no LSDX line
        // appears because its content is still the old one.
        project.rename_first(3);
        ASSERT_EQ(recover_interrupted_run(project.root, RecoveryAction::roll_back).end,
                  RunEnd::done);
        EXPECT_EQ(logged_messages(project.root + "/renamer.log"),
                  (Names{head + "Zurückrollen", "LSD: P_01.lsd → temp (Zurückrollen)",
                         "LSD: temp → 1.lsd (Zurückrollen)", "LSD: temp → 2.lsd (Zurückrollen)",
                         "Wiederherstellung abgeschlossen (Zurückrollen); Laufjournal entfernt"}));
    }
    {
        // From the same state finishing has one rename left, for P_02.lsd, and then the LSDX. The
        // LSDX refers to previews even though this project has none on disk, so their FilePath
        // lines appear without any PNG rename.
        InterruptedProject project(2, false);
        project.rename_first(3);
        ASSERT_EQ(recover_interrupted_run(project.root, RecoveryAction::finish).end, RunEnd::done);
        EXPECT_EQ(logged_messages(project.root + "/renamer.log"),
                  (Names{head + "Abschließen", "LSD: temp → P_02.lsd (Abschließen)",
                         "Clustername: 'Cluster' → 'P'", "Scan-Name: '1' → 'P_01'",
                         "Scan-Name: '2' → 'P_02'", "LSDX FilePath: 1.lsd → P_01.lsd",
                         "LSDX FilePath: Previews/1.png → Previews/P_01.png",
                         "LSDX FilePath: 2.lsd → P_02.lsd",
                         "LSDX FilePath: Previews/2.png → Previews/P_02.png",
                         "LSDX-Datei erfolgreich aktualisiert",
                         "Wiederherstellung abgeschlossen (Abschließen); Laufjournal entfernt"}));
    }
}

// Keeps the order of the choices, so the comparisons below also fix the order in which they are
// offered.
Names labels_of(const std::vector<RecoveryChoice>& choices) {
    Names labels;
    for (const RecoveryChoice& choice : choices) {
        labels.push_back(choice.label);
    }
    return labels;
}

TEST(Recovery, TheStateIsDescribedWithCountsPerName) {
    InterruptedProject project(5, true);
    // Seven of 20 steps: five LSD files go to temporary names and two of them on to new ones. That
    // leaves 2 new, 3 temporary and the 5 PNG files old, the counts expected in the text.
    project.rename_first(7);
    const std::optional<InterruptedRun> run = examine_interrupted_run(project.root);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->can_finish());
    EXPECT_EQ(describe_interrupted_run(*run),
              std::string("Art des Laufs: Einzelprojekt-Umbenennung\nBegonnen: ") + started +
                  "\nJournal: " + project.root + "/.trelvane-lauf.journal" +
                  "\nDateien: 10 geplant, 5 unter altem Namen, 3 unter temporärem Namen, 2 unter "
                  "neuem Namen\nLSDX-Datei: alter Inhalt (wie das Backup)");
    EXPECT_EQ(labels_of(recovery_choices(*run)),
              (Names{"Zurückrollen", "Abschließen", "Abbrechen"}));

    // Once a file is missing under all three of its names neither direction can be completed, so
    // cancelling is the one choice left.
    std::filesystem::remove(project.plan.renames[0].new_path);  // a file gone missing
    EXPECT_EQ(labels_of(recovery_choices(*examine_interrupted_run(project.root))),
              Names{"Abbrechen"});
    // A folder that does not exist gives an empty result, the same answer as for a project without
    // a journal.
    EXPECT_FALSE(examine_interrupted_run(project.dir / "run/nichts"));
}

// Disk and journal disagree: both actions refuse, name every mismatch and change nothing.
TEST(Recovery, RefusesWhenTheDiskDoesNotMatchTheJournal) {
    struct Case {
        const char* what;
        // Runs after the renames and changes the disk behind the journal's back. A plain function
        // pointer is enough as long as the lambdas capture nothing.
        void (*spoil)(InterruptedProject&);
        // Expected mismatches in the order they are reported. {pc} stands for the point cloud
        // folder, whose path is known only once the project has been made.
        std::vector<std::string> mismatch_parts;
    };
    const Case cases[] = {
        {"files moved by hand",
         [](InterruptedProject& p) {
             // After four steps scan 1 bears its new name and scan 3 its temporary one, so these
             // are the names to move away. The messages still call both files by their old names.
             std::filesystem::rename(p.pointcloud + "/P_01.lsd", p.dir / "weg.lsd");
             std::filesystem::rename(p.pointcloud + "/3.lsd_temp_20260114090503",
                                     p.dir / "weg3.lsd");
         },
         {"Datei fehlt: {pc}/1.lsd (weder unter altem, temporärem noch neuem Namen vorhanden)",
          "Datei fehlt: {pc}/3.lsd (weder unter altem, temporärem noch neuem Namen vorhanden)"}},
        {"file under two names",
         [](InterruptedProject& p) { write_file(p.pointcloud + "/1.lsd", "lsd 1"); },
         {"Datei unter mehreren Namen vorhanden: {pc}/1.lsd (1.lsd, P_01.lsd)"}},
        {"LSDX changed after the crash",
         [](InterruptedProject& p) { write_file(p.lsdx, "<LSDX>anders</LSDX>"); },
         {"LSDX-Datei wurde nach dem Abbruch verändert (weder der Inhalt des Backups noch der "
          "des Laufs): {pc}/P.lsdx"}},
        {"backup removed",
         [](InterruptedProject& p) { std::filesystem::remove(p.plan.backup_path); },
         {"Backup der LSDX-Datei fehlt: {pc}/P.lsdx.backup_20260114_090503"}},
    };
    for (const Case& c : cases) {
        for (const RecoveryAction action : {RecoveryAction::roll_back, RecoveryAction::finish}) {
            SCOPED_TRACE(c.what);
            InterruptedProject project(3, true);
            project.rename_first(4);  // LSD 1 new, 2 and 3 temporary; PNG all old
            c.spoil(project);
            // Recorded after the spoiling, so the checks at the end compare with the spoiled state
            // and show that the refusal itself changed nothing.
            const Names entries = sorted_entries(project.pointcloud);
            const Names previews = project.previews_now();
            const std::string lsdx = read_file(project.lsdx);
            const std::string journal = read_file(journal_path(project.root));

            const RecoveryResult result = recover_interrupted_run(project.root, action);
            EXPECT_EQ(result.end, RunEnd::refused);
            // Fatal, because the loop below indexes mismatch_parts by the position in the result.
            ASSERT_EQ(result.mismatches.size(), c.mismatch_parts.size());
            for (std::size_t i = 0; i < result.mismatches.size(); ++i) {
                std::string expected = c.mismatch_parts[i];
                // Replaces the first {pc}, four characters long. An expectation without it would
                // make replace throw std::out_of_range, so a new case has to contain it.
                expected.replace(expected.find("{pc}"), 4, project.pointcloud);
                EXPECT_EQ(result.mismatches[i], expected);
                EXPECT_NE(result.message.find(expected), std::string::npos) << result.message;
            }
            EXPECT_TRUE(result.message.starts_with("Wiederherstellung abgelehnt:"));
            EXPECT_EQ(sorted_entries(project.pointcloud), entries);
            EXPECT_EQ(project.previews_now(), previews);
            EXPECT_EQ(read_file(project.lsdx), lsdx);
            EXPECT_EQ(read_file(journal_path(project.root)), journal);
        }
    }
}

// A merge into target "T": copies of source "Q" in every state the run can leave them in.
struct InterruptedMerge {
    // The default initialisers run in declaration order: both projects first, then the paths, the
    // original content, the backup, and last the listing, which therefore includes the backup.
    TempDir dir;
    std::string target = make_project(dir.path(), "T", with_scans(2, true));
    std::string source = make_project(dir.path(), "Q", with_scans(3, true));
    std::string target_pc = pointcloud_of(target);
    std::string lsdx = target_pc + "/T.lsdx";
    std::string original_lsdx = read_file(lsdx);
    std::string backup = testing::make_lsdx_backup_by_path(lsdx, file_stamp_text);
    Names original_entries = sorted_entries(target_pc);
    JournalSource planned{"Q", {}};

    InterruptedMerge() {
        for (const char* name : {"1.lsd", "2.lsd", "3.lsd"}) {
            const std::string own = pointcloud_of(source) + "/" + name;
            // The target has 2 scans and the source 3, so 1.lsd and 2.lsd are taken and become
            // 1_merged_1.lsd and 2_merged_1.lsd, while 3.lsd keeps its name.
            const bool taken = entry_exists(target_pc + "/" + name);
            planned.copies.push_back(
                {own, target_pc + "/.trelvane-kopie-" + name,
                 target_pc + "/" +
                     (taken ? std::string(name, 1) + "_merged_1.lsd" : std::string(name))});
        }
    }

    // Copy 1 complete, copy 2 torn under its temporary name, copy 3 not begun; the target saved.
    void interrupt(const std::string& saved_lsdx) {
        JournalPlan plan;
        plan.kind = RunKind::merge;
        plan.started = started;
        plan.log_path = target + "/merge_20260114_090503.log";
        plan.lsdx_path = lsdx;
        plan.backup_path = backup;
        JournalWriter journal(target, plan);
        // The planned copies are entered before the first of them is made, so whatever the stop
        // leaves in the target can be matched to an entry.
        journal.add_source(planned);
        testing::copy_new_file_by_path(planned.copies[0].source, planned.copies[0].destination);
        write_file(planned.copies[1].temporary_path, "ls");
        // The fingerprint goes into the journal before the LSDX is replaced. In the other order a
        // stop between the two would leave content that matches neither the backup nor anything
        // the journal knows.
        journal.mark_lsdx_target(fingerprint_of(saved_lsdx));
        write_file_atomically(lsdx, saved_lsdx);
    }
};

TEST(Recovery, AMergeRollsBackRemovingOnlyItsOwnCopiesAndCannotBeFinished) {
    InterruptedMerge merge;
    merge.interrupt("<LSDX>gemergt</LSDX>");
    // A file the journal does not mention; it has to survive the roll back next to the target's
    // own files.
    write_file(merge.target_pc + "/fremd.lsd", "nicht vom Lauf");
    const std::optional<InterruptedRun> run = examine_interrupted_run(merge.target);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->lsdx, LsdxState::new_content);
    EXPECT_FALSE(run->can_finish());
    EXPECT_EQ(labels_of(recovery_choices(*run)), (Names{"Zurückrollen", "Abbrechen"}));
    EXPECT_EQ(run->copies[0].state, CopyState::complete);
    EXPECT_EQ(run->copies[1].state, CopyState::temporary);
    EXPECT_EQ(run->copies[2].state, CopyState::not_begun);

    // A refusal keeps the journal, so the roll back below can still run. It also writes to the
    // run's log, which is why that log begins with an ERROR line.
    const RecoveryResult finish = recover_interrupted_run(merge.target, RecoveryAction::finish);
    EXPECT_EQ(finish.end, RunEnd::refused);
    EXPECT_TRUE(has_run_journal(merge.target));

    const RecoveryResult result = recover_interrupted_run(merge.target, RecoveryAction::roll_back);
    ASSERT_EQ(result.end, RunEnd::done) << result.message;
    Names expected = merge.original_entries;
    expected.push_back("fremd.lsd");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_entries(merge.target_pc), expected);
    EXPECT_EQ(read_file(merge.lsdx), merge.original_lsdx);
    EXPECT_EQ(sorted_entries(pointcloud_of(merge.source)),
              (Names{"1.lsd", "2.lsd", "3.lsd", "Previews", "Q.lsdx"}));  // the source untouched
    const Names log = testing::log_entries(merge.target + "/merge_20260114_090503.log");
    // The refused finish is entry 0, the two removed copies are 2 and 3, and the LSDX restore is
    // 4. The third copy was not begun and gets no line; entries 1 and 5 are counted but not
    // compared.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "ERROR - " + finish.message);
    EXPECT_EQ(log[2], "INFO - Kopie entfernt: " + merge.planned.copies[0].destination);
    EXPECT_EQ(log[3], "INFO - Kopie entfernt: " + merge.planned.copies[1].temporary_path);
    EXPECT_EQ(log[4], "INFO - LSDX-Datei aus dem Backup wiederhergestellt: " + merge.backup);
}

TEST(Recovery, AMergeCopyThatDoesNotMatchItsSourceIsNeverDeleted) {
    InterruptedMerge merge;
    merge.interrupt("<LSDX>gemergt</LSDX>");
    // The new content differs in length from the source's "lsd 1", so the file can no longer be
    // taken for the run's copy.
    write_file(merge.planned.copies[0].destination, "eine andere Datei");
    const RecoveryResult result = recover_interrupted_run(merge.target, RecoveryAction::roll_back);
    EXPECT_EQ(result.end, RunEnd::refused);
    ASSERT_EQ(result.mismatches.size(), 1u);
    EXPECT_EQ(result.mismatches[0],
              "Kopie stimmt nicht mit ihrer Quelle überein (Größe oder Änderungszeit): " +
                  merge.planned.copies[0].destination + " ← " + merge.planned.copies[0].source);
    EXPECT_EQ(read_file(merge.planned.copies[0].destination), "eine andere Datei");
    // One doubtful copy stops the whole roll back: even the torn second copy, which is plainly the
    // run's own, stays where it is.
    EXPECT_TRUE(testing::exists(merge.planned.copies[1].temporary_path));
}

TEST(Recovery, ADamagedJournalFailsWithItsMessageAndChangesNothing) {
    InterruptedProject project(2, false);
    project.rename_first(2);
    // Leaves just a header and a kind line. Such a journal cannot be compared with the disk at
    // all, so the result is incomplete with a message, not a refusal with mismatches.
    write_file(journal_path(project.root), "trelvane-lauf-journal\t1\nart\tmerge\n");
    const RecoveryResult result = recover_interrupted_run(project.root, RecoveryAction::roll_back);
    EXPECT_EQ(result.end, RunEnd::incomplete);
    EXPECT_TRUE(result.message.starts_with("Laufjournal beschädigt: " + project.root))
        << result.message;
    EXPECT_TRUE(testing::exists(project.plan.renames[0].temporary_path));
}

}  // namespace
}  // namespace trelvane
