/*
 * Checks that undo and recovery refuse a history or journal whose entries name something outside
 * the project. A fixture sets a project among decoy files. Each case then either tampers with the
 * history of a real run or leaves a journal built from a plan. Reading that record must raise an
 * error that names the file and the entry, and the command must exit with status 1 and leave
 * project and decoys as they were. Control cases with sound records show that a refusal comes from
 * the planted entry and not from the way the record was built. Cases that change the project's
 * files start from a fresh one, while cases that only leave a journal remove it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal_file.h"
#include "journal/journal_format.h"
#include "journal/run_history.h"
#include "project/file_stat.h"
#include "project/lsdx_document.h"
#include "project/paths.h"
#include "recovery/interrupted_run.h"
#include "recovery/undo_run.h"
#include "tests/support/by_path.h"
#include "tests/support/cli_run.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_1_records.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

using testing::as_version_1;
using testing::CliRun;
using testing::make_project;
using testing::pointcloud_of;
using testing::read_file;
using testing::run_cli;
using testing::sorted_entries;
using testing::TempDir;
using testing::tree_snapshot;
using testing::with_scans;
using testing::write_file;

// The stamp in the temporary names of renames, as in 1.lsd_temp_20260114090503. A plan's
// temp_stamp and the names in its renames have to agree, or the journal is refused for that
// instead of for the entry under test.
constexpr const char* stamp = "20260114090503";

// What a file outside the project looks like: it must stay exactly so.
struct Seen {
    std::string bytes;
    // Compared along with the bytes, so that a decoy written again with the same content can still
    // show up as touched.
    FileSizeAndTime stamp;
    bool operator==(const Seen&) const = default;
};

// A project "P" beside decoys: files directly beside the root (what "../decoy" names) and a
// folder "aussen" that planted links lead to. Nothing a record names may touch any of them.
class RecordDecoys : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"decoy", "decoy.lsd", "decoy.png", "decoy.lsdx", "decoy.log"}) {
            write_file(dir / name, std::string("Köder ") + name + "\n");
        }
        // 1.png and 2.png carry the names of previews in the project. When Previews is swapped for
        // a link to this folder, an entry for Previews/1.png therefore leads to a file that
        // exists.
        for (const char* name : {"decoy.lsd", "1.png", "2.png", "decoy.png"}) {
            write_file(outside + "/" + name, std::string("draußen ") + name + "\n");
        }
    }

    // Each case on a project and decoys as new, so that none sees what another left.
    void start_afresh() {
        // remove_all deletes a planted link itself and does not follow it, so the order of the two
        // removals does not matter even when a case has linked one folder to the other. The
        // project is made again under the same name in the same folder, which is why root, pc and
        // lsdx stay valid without being set again.
        fs::remove_all(root);
        fs::remove_all(outside);
        SetUp();
        make_project(dir.path(), "P", with_scans(3, true));
    }

    std::string decoy(const std::string& name) const { return dir / name; }

    // The plan of a single project's renaming, before its renames are added.
    JournalPlan renaming_plan(const std::string& backup) const {
        JournalPlan plan;
        plan.kind = RunKind::single_project;
        plan.log_path = root + "/renamer.log";
        plan.lsdx_path = lsdx;
        plan.backup_path = backup;
        plan.temp_stamp = stamp;
        plan.rewrite = JournalRewrite{"P", "P", {}, 2, 2};
        return plan;
    }

    // Every file beside the project and under "aussen".
    std::map<std::string, Seen> outside_files() const {
        // The key is the full path, which keeps the two files named decoy.lsd apart. Each folder
        // is read one level deep, so the project's own files are not in here; expect_refused
        // compares those through tree_snapshot.
        std::map<std::string, Seen> files;
        for (const std::string& folder : {dir.path(), outside}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                // symlink_status looks at the entry itself, so a link beside the files is left out
                // instead of being read as the file it leads to.
                if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
                    const std::string path = entry.path().string();
                    files[path] = {read_file(path), *size_and_time_of(path)};
                }
            }
        }
        return files;
    }

    // A link in the project, planted where a folder of its own may stand.
    void plant_link(const std::string& at, const std::string& target) const {
        // Creating a link fails where something already stands, so the folder has to go first,
        // along with its content. A case that still needs that content must copy it away before
        // calling this.
        fs::remove_all(at);
        fs::create_directory_symlink(target, at);
    }

    // Runs the command and checks that it refused naming the record and the entry, and that
    // nothing outside or inside the project changed.
    void expect_refused(const std::vector<std::string>& command, const std::string& record,
                        const std::string& entry) {
        // The snapshots are taken after the caller has planted its record and links, so these
        // belong to the state that must survive: a refused command may not tidy up the damaged
        // record either.
        const std::map<std::string, Seen> outside_before = outside_files();
        const std::vector<std::string> beside_before = sorted_entries(dir.path());
        const std::vector<std::string> project_before = tree_snapshot(root);
        const CliRun run = run_cli(command);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // The messages for a history and for a journal begin differently ("Verlauf des letzten
        // Laufs", "Laufjournal"), so only the part they share is looked for, with the record's
        // path right behind it.
        EXPECT_NE(run.err.find(" beschädigt: " + record + " ("), std::string::npos) << run.err;
        // Only the opening quote is matched, so the entry may be just the beginning of what is
        // shown. "P_PointCloud/Previews/" thus fits whichever preview is reported first.
        EXPECT_NE(run.err.find("\"" + entry), std::string::npos) << run.err;
        EXPECT_EQ(outside_files(), outside_before);
        EXPECT_EQ(sorted_entries(dir.path()), beside_before);
        EXPECT_EQ(tree_snapshot(root), project_before);
    }

    // Members are initialised in the order they are declared, and each of the later ones is built
    // from an earlier one: outside and root from dir, pc from root, lsdx from pc. Reordering them
    // would use a string before it exists. All of them are ready before SetUp runs.
    TempDir dir;
    std::string outside = dir / "aussen";
    std::string root = make_project(dir.path(), "P", with_scans(3, true));
    std::string pc = pointcloud_of(root);
    std::string lsdx = pc + "/P.lsdx";
};

// Replaces field number `field` (1 for the first after the keyword) of the record with that
// keyword, the first one or the one after `skipped` others.
std::string with_field(const std::string& text, const std::string& keyword, std::size_t field,
                       const std::string& value, std::size_t skipped = 0) {
    std::istringstream lines(text);
    std::string result;
    bool replaced = false;
    for (std::string line; std::getline(lines, line);) {
        // The tab after the keyword keeps "lsdx" from matching a "lsdx-inhalt" line. The count
        // goes down only on matching lines, because the tests before it short-circuit: with
        // skipped = 1 the first match compares 1 with 0 and passes on, the second compares 0 with
        // 0 and is taken. Once replaced is set the count is not looked at again, so its wrapping
        // below zero does no harm.
        if (!replaced && line.starts_with(keyword + "\t") && skipped-- == 0) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string part; std::getline(parts, part, '\t');) {
                fields.push_back(part);
            }
            // fields[0] is the keyword, which makes 1 the first value; at() throws if the line has
            // fewer fields. Only the new value is escaped, since the other fields are carried over
            // in the escaped form they were read in.
            fields.at(field) = escape_journal_field(value);
            line.clear();
            for (const std::string& part : fields) {
                // The line is empty only before the keyword is added back, so the tabs come
                // between the fields and none leads the line.
                line += (line.empty() ? "" : "\t") + part;
            }
            replaced = true;
        }
        result += line + "\n";
    }
    // Without this check a keyword that is not in the record would leave the text as it was, and
    // the case would test an untampered record. It is an EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(replaced) << keyword;
    return result;
}

// A merge copy's size and modification time as the history keeps them: those of the decoy, so
// that only the entry's place can refuse it.
std::string with_copy_of(const std::string& text, const std::string& stored,
                         const std::string& decoy) {
    // The decoy must exist, as the optional is dereferenced unchecked. The three replacements all
    // fall on the first "kopie" line, so place, size and time end up in the same entry.
    const FileSizeAndTime now = *size_and_time_of(decoy);
    return with_field(with_field(with_field(text, "kopie", 1, stored), "kopie", 2, size_field(now)),
                      "kopie", 3, modification_time_field(now));
}

// Plants another LSDX path together with the fingerprint of the file it names, so that the content
// matches and cannot be the reason for a refusal. The path and the fingerprint stand on two lines,
// "lsdx" and "lsdx-inhalt"; the size is written in decimal and the hash in hexadecimal.
std::string with_lsdx_of(const std::string& text, const std::string& stored,
                         const std::string& decoy) {
    const ContentFingerprint print = fingerprint_of(read_file(decoy));
    std::ostringstream hash;
    hash << std::hex << print.hash;
    return with_field(with_field(with_field(text, "lsdx", 1, stored), "lsdx-inhalt", 1,
                                 std::to_string(print.size)),
                      "lsdx-inhalt", 2, hash.str());
}

TEST_F(RecordDecoys, AHistoryNamingAFileOutsideTheProjectIsRefusedByUndo) {
    // Made once for all the merge cases. It stands beside P and start_afresh does not touch it.
    const std::string source = make_project(dir.path(), "Q", with_scans(2, true));
    struct Case {
        const char* what;
        bool merge;
        std::function<std::string(const std::string&)> tamper;
        std::string entry;  // as the message shows it
    };
    const std::string absolute_decoy = decoy("decoy.lsd");
    const Case cases[] = {
        {"merge copy ../decoy", true,
         [&](const std::string& text) { return with_copy_of(text, "../decoy", decoy("decoy")); },
         "../decoy"},
        {"merge copy as an absolute path", true,
         [&](const std::string& text) {
             return with_copy_of(text, absolute_decoy, absolute_decoy);
         },
         absolute_decoy},
        {"merge copy through a link in the point-cloud folder", true,
         [&](const std::string& text) {
             // The entry has no ".." and is not absolute, so its text alone looks like a path
             // inside the project. Only following the link shows that it leads out.
             fs::create_directory_symlink(outside, pc + "/weg");
             return with_copy_of(text, "P_PointCloud/weg/decoy.lsd", outside + "/decoy.lsd");
         },
         "P_PointCloud/weg/decoy.lsd"},
        {"merge copies in a Previews swapped for a link out", true,
         [&](const std::string& text) {
             // The previews are copied before the folder is replaced, because plant_link deletes
             // it. Files with the recorded names and bytes then stand behind the link. The
             // history's text stays as the run wrote it; only the folder under it has changed.
             for (const auto& entry : fs::directory_iterator(pc + "/Previews")) {
                 fs::copy_file(entry.path(), outside / entry.path().filename(),
                               fs::copy_options::overwrite_existing);
             }
             plant_link(pc + "/Previews", outside);
             return text;
         },
         "P_PointCloud/Previews/"},
        {"renamed previews in a Previews swapped for a link out", false,
         [&](const std::string& text) {
             // A folder cannot be renamed onto one that has content, so the decoy folder goes
             // first. Moving Previews, instead of copying it, brings along the very files the run
             // renamed, and leaves the place they are reached through as the only thing wrong.
             fs::remove_all(outside);
             fs::rename(pc + "/Previews", outside);
             fs::create_directory_symlink(outside, pc + "/Previews");
             return text;
         },
         "P_PointCloud/Previews/1.png"},
        {"renamed file outside", false,
         [&](const std::string& text) {
             // In the history an "umbenennung" line holds the kind (LSD or PNG), the old path and
             // the new path as fields 1 to 3, so this one claims that the run gave a file the
             // decoy's name.
             return with_field(text, "umbenennung", 3, "../decoy.lsd");
         },
         "../decoy.lsd"},
        {"LSDX outside", false,
         [&](const std::string& text) {
             return with_lsdx_of(text, "../decoy.lsdx", decoy("decoy.lsdx"));
         },
         "../decoy.lsdx"},
        {"backup outside", false,
         [&](const std::string& text) { return with_field(text, "backup", 1, "../decoy"); },
         "../decoy"},
    };
    const std::string history = run_history_path(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const CliRun ran = c.merge ? run_cli({"merge", "--yes", root, source})
                                   : run_cli({"rename", "--yes", root});
        ASSERT_EQ(ran.status, 0) << ran.err;
        ASSERT_TRUE(read_last_finished_run(root));  // as written, it reads
        // The history is turned into the older form first, because the planted values are paths
        // and not a folder with a bare name. The tamper function may also change the project's
        // folders; it runs after the history has been read and before it is written back.
        write_file(history, c.tamper(as_version_1(read_file(history), "P_PointCloud")));

        const UndoExamination examined = examine_undo(root);
        EXPECT_FALSE(examined.can_undo());
        expect_refused({"undo", "--yes", root}, history, c.entry);
    }
}

// A journal of the previous version, which kept paths, as a kill leaves it: the program never
// writes a path, so the decoys are planted in that form.
void leave_journal(const std::string& root, const JournalPlan& plan,
                   const std::vector<JournalSource>& sources = {},
                   std::optional<ContentFingerprint> target = std::nullopt) {
    write_file(journal_path(root), testing::version_1_journal(root, plan, sources, target));
}

TEST_F(RecordDecoys, AJournalNamingAFileOutsideTheProjectIsRefusedByRecovery) {
    const char* backup_stamp = "20260114_090503";
    // The plans need the backup's path before the loop begins, but start_afresh deletes the file
    // with the project. The loop therefore makes it again with the same stamp and asserts that the
    // path came out the same.
    const std::string backup = testing::make_lsdx_backup_by_path(lsdx, backup_stamp);
    // Hides the fixture's function of the same name. This one also sets the start time and adds
    // one sound rename, so that a case can overwrite renames[0] and leave the rest of the plan
    // intact.
    const auto renaming_plan = [&] {
        JournalPlan plan;
        plan.kind = RunKind::single_project;
        plan.started = "2026-01-14 09:05:03,123";
        plan.log_path = root + "/renamer.log";
        plan.lsdx_path = lsdx;
        plan.backup_path = backup;
        plan.temp_stamp = stamp;
        plan.rewrite = JournalRewrite{"P", "P", {}, 2, 2};
        plan.renames.push_back(
            {"LSD", pc + "/1.lsd", pc + "/1.lsd_temp_" + stamp, pc + "/P_01.lsd"});
        return plan;
    };
    // Starts from the renaming plan and clears what belongs to a renaming: stamp, rewrite and
    // renames. undo_plan builds on this in turn and sets the stamp again, which its removals need
    // for their temporary names.
    const auto merge_plan = [&] {
        JournalPlan plan = renaming_plan();
        plan.kind = RunKind::merge;
        plan.log_path = root + "/merge_20260114_090503.log";
        plan.temp_stamp.clear();
        plan.rewrite.reset();
        plan.renames.clear();
        return plan;
    };
    const auto undo_plan = [&] {
        JournalPlan plan = merge_plan();
        plan.kind = RunKind::undo;
        plan.temp_stamp = stamp;
        plan.restore_from = backup;
        return plan;
    };
    struct Case {
        const char* what;
        const char* action;
        std::function<void()> leave;
        std::string entry;
    };
    const std::string absolute_decoy = decoy("decoy.lsd");
    const Case cases[] = {
        {"rename from ../decoy.lsd", "--finish",
         [&] {
             JournalPlan plan = renaming_plan();
             // A path built from the root, such as root + "/../decoy.lsd", is expected in the
             // message relative to it, as "../decoy.lsd". The temporary name follows the proper
             // pattern, so only the place is wrong.
             plan.renames[0] = {"LSD", root + "/../decoy.lsd", root + "/../decoy.lsd_temp_" + stamp,
                                pc + "/P_01.lsd"};
             leave_journal(root, plan);
         },
         "../decoy.lsd"},
        {"rename at an absolute temporary name", "--rollback",
         [&] {
             JournalPlan plan = renaming_plan();
             // A rename lists its kind, then the old, the temporary and the new path. Here the
             // decoy takes the temporary place, while the old and new names lie properly in the
             // point-cloud folder.
             plan.renames[0] = {"LSD", pc + "/9.lsd", absolute_decoy, pc + "/P_09.lsd"};
             leave_journal(root, plan);
         },
         absolute_decoy},
        {"rename through a link in the point-cloud folder", "--finish",
         [&] {
             fs::create_directory_symlink(outside, pc + "/weg");
             JournalPlan plan = renaming_plan();
             plan.renames[0] = {"LSD", pc + "/weg/decoy.lsd", pc + "/weg/decoy.lsd_temp_" + stamp,
                                pc + "/P_09.lsd"};
             leave_journal(root, plan);
         },
         "P_PointCloud/weg/decoy.lsd"},
        {"preview rename in a Previews that is a link out", "--finish",
         [&] {
             plant_link(pc + "/Previews", outside);
             JournalPlan plan = renaming_plan();
             plan.renames[0] = {"PNG", pc + "/Previews/1.png", pc + "/Previews/1.png_temp_" + stamp,
                                pc + "/Previews/P_01.png"};
             leave_journal(root, plan);
         },
         "P_PointCloud/Previews/1.png"},
        {"copy at ../decoy", "--rollback",
         [&] {
             // A copy lists its source, its temporary path and its destination. The source
             // "/q/1.lsd" may lie outside, since a merge reads from other projects, and a sound
             // plan with the same source is accepted further down. What is refused is "../decoy"
             // as the temporary path.
             leave_journal(root, merge_plan(),
                           {{"Q", {{"/q/1.lsd", root + "/../decoy", pc + "/1_merged_1.lsd"}}}});
         },
         "../decoy"},
        {"copy to an absolute destination", "--rollback",
         [&] {
             // The decoy is both source and destination here. The temporary name has the copies'
             // prefix and lies in the point-cloud folder, which leaves the destination as the
             // entry to refuse.
             leave_journal(
                 root, merge_plan(),
                 {{"Q", {{absolute_decoy, pc + "/.trelvane-kopie-decoy.lsd", absolute_decoy}}}});
         },
         absolute_decoy},
        {"LSDX target outside", "--rollback",
         [&] {
             JournalPlan plan = merge_plan();
             plan.lsdx_path = root + "/../decoy.lsdx";
             // The target's fingerprint is that of the decoy itself, so a check of the content
             // would find what it expects, and only the path can stop the rollback.
             leave_journal(root, plan, {}, fingerprint_of(read_file(decoy("decoy.lsdx"))));
         },
         "../decoy.lsdx"},
        {"backup outside", "--finish",
         [&] {
             JournalPlan plan = renaming_plan();
             plan.backup_path = root + "/../decoy";
             leave_journal(root, plan);
         },
         "../decoy"},
        {"log outside", "--rollback",
         [&] {
             JournalPlan plan = renaming_plan();
             plan.log_path = root + "/../decoy.log";
             leave_journal(root, plan);
         },
         "../decoy.log"},
        {"undo removing a copy outside", "--finish",
         [&] {
             JournalPlan plan = undo_plan();
             // The size and time recorded for the removal are the decoy's real ones. A check that
             // the file is unchanged since the run would pass, so the place has to be what refuses
             // it.
             plan.removals.push_back({root + "/../decoy.lsd", root + "/../decoy.lsd_temp_" + stamp,
                                      *size_and_time_of(decoy("decoy.lsd"))});
             leave_journal(root, plan);
         },
         "../decoy.lsd"},
        {"undo restoring from outside", "--finish",
         [&] {
             JournalPlan plan = undo_plan();
             plan.restore_from = decoy("decoy.lsdx");
             leave_journal(root, plan);
         },
         decoy("decoy.lsdx")},
    };
    // As the run writes them, and as the previous version did, each kind of plan reads.
    for (const JournalPlan& plan : {renaming_plan(), merge_plan(), undo_plan()}) {
        leave_journal(root, plan);
        EXPECT_NO_THROW(read_run_journal(root));
        remove_run_journal(root);
        { const JournalWriter written(root, plan); }
        EXPECT_NO_THROW(read_run_journal(root));
        remove_run_journal(root);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        ASSERT_EQ(testing::make_lsdx_backup_by_path(lsdx, backup_stamp), backup);
        c.leave();
        // The examination throws on a damaged journal, unlike examine_undo, which returns normally
        // for a damaged history and reports that it cannot be undone.
        EXPECT_THROW(examine_interrupted_run(root), Error);
        expect_refused({"recover", c.action, root}, journal_path(root), c.entry);
    }
}

}  // namespace
}  // namespace trelvane

namespace trelvane {
namespace {

// Each rule for the entries of a history, on the history of a real renaming run: a broken one
// makes it damaged, naming the file and the entry; a path of the current format that lies in
// the project, and a folder link that stays in it, still read.
TEST_F(RecordDecoys, EveryEntryOfAHistoryIsABareNameInItsFolderMadeByTheRun) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> tamper;
        std::string keyword;  // none: the history reads
    };
    const auto field = [](std::string keyword, std::size_t index, std::string value,
                          std::size_t skipped = 0) {
        // Captures by value, because the returned function outlives this call and references to
        // its parameters would dangle.
        return [=](const std::string& text) {
            return with_field(text, keyword, index, value, skipped);
        };
    };
    const std::string absolute_old = root + "/P_PointCloud/1.lsd";
    // Each tampered row breaks a single rule. "An LSD file in Previews" changes only the kind to
    // PNG, so the kind no longer fits the .lsd paths that follow it. "A renamed name twice" skips
    // one line and puts P_01.lsd into the second rename, so that two files claim the same new
    // name.
    const Case cases[] = {
        {"as written", [](const std::string& text) { return text; }, ""},
        {"an absolute path in the project", field("umbenennung", 2, absolute_old), ""},
        {"Previews a link that stays in the root",
         [&](const std::string& text) {
             // A relative link is resolved from the folder it stands in, so "../Vorschau" in the
             // point-cloud folder leads to the Vorschau folder in the root and stays in the
             // project.
             fs::rename(pc + "/Previews", root + "/Vorschau");
             fs::create_directory_symlink("../Vorschau", pc + "/Previews");
             return text;
         },
         ""},
        {"a slash in the name", field("umbenennung", 3, "P_PointCloud/x/P_01.lsd"), "umbenennung"},
        {"..", field("umbenennung", 3, "P_PointCloud/.."), "umbenennung"},
        {".", field("umbenennung", 2, "P_PointCloud/."), "umbenennung"},
        {"a control byte", field("umbenennung", 3, "P_PointCloud/P_\x01.lsd"), "umbenennung"},
        {"empty", field("umbenennung", 3, ""), "umbenennung"},
        {"a PNG name for an LSD file", field("umbenennung", 3, "P_PointCloud/P_01.png"),
         "umbenennung"},
        {"an LSD file in Previews", field("umbenennung", 1, "PNG"), "umbenennung"},
        {"an unknown kind of file", field("umbenennung", 1, "TXT"), "umbenennung"},
        {"a renamed name twice", field("umbenennung", 3, "P_PointCloud/P_01.lsd", 1),
         "umbenennung"},
        {"the LSDX in the root", field("lsdx", 1, "P.lsdx"), "lsdx"},
        {"an LSDX not named so", field("lsdx", 1, "P_PointCloud/P.xml"), "lsdx"},
        {"a backup not named so", field("backup", 1, "P_PointCloud/P.lsdx.alt"), "backup"},
        {"the backup of another LSDX",
         field("backup", 1, "P_PointCloud/Q.lsdx.backup_20260114_090503"), "backup"},
        {"a backup in the root", field("backup", 1, "P.lsdx.backup_20260114_090503"), "backup"},
        {"a log the run does not write", field("log", 1, "notizen.txt"), "log"},
        {"a point-cloud folder that is a link out",
         [&](const std::string& text) {
             // The history's text is untouched, but with the whole point-cloud folder outside,
             // several of its entries now lead out. The one expected in the message is "lsdx".
             fs::rename(pc, outside + "/P_PointCloud");
             fs::create_directory_symlink(outside + "/P_PointCloud", pc);
             return text;
         },
         "lsdx"},
    };
    const std::string history = run_history_path(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const CliRun ran = run_cli({"rename", "--yes", root});
        ASSERT_EQ(ran.status, 0) << ran.err;
        write_file(history, c.tamper(as_version_1(read_file(history), "P_PointCloud")));
        if (c.keyword.empty()) {
            const std::optional<RunHistory> read = read_last_finished_run(root);
            ASSERT_TRUE(read);
            // Holds for both ways of writing the entry: a path relative to the root is read back
            // joined to it, and an absolute path in the project comes to the same string.
            EXPECT_EQ(read->renames.at(0).old_path, absolute_old);
            EXPECT_TRUE(examine_undo(root).can_undo());
            continue;
        }
        try {
            read_last_finished_run(root);
            // Reached only if the reading did not throw. The try block stands in for EXPECT_THROW
            // because the message has to be checked as well.
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_TRUE(std::string(error.what())
                            .starts_with("Verlauf des letzten Laufs beschädigt: " + history +
                                         " (Eintrag \"" + c.keyword + "\": "))
                << error.what();
            // Shown escaped: no control byte reaches a terminal.
            EXPECT_EQ(std::string(error.what()).find('\x01'), std::string::npos);
        }
        const UndoExamination examined = examine_undo(root);
        EXPECT_FALSE(examined.can_undo());
    }

    // Absolute paths in the project read from a root given relative to the working folder too.
    start_afresh();
    ASSERT_EQ(run_cli({"rename", "--yes", root}).status, 0);
    write_file(history, with_field(as_version_1(read_file(history), "P_PointCloud"), "umbenennung",
                                   2, absolute_old));
    const std::string relative_root = fs::relative(root, fs::current_path()).string();
    const std::optional<RunHistory> read = read_last_finished_run(relative_root);
    ASSERT_TRUE(read);
    // The first rename was planted as an absolute path and the second is as the run left it, yet
    // both come back beneath the root as the caller gave it, here a relative one.
    EXPECT_EQ(read->renames.at(0).old_path, relative_root + "/P_PointCloud/1.lsd");
    EXPECT_EQ(read->renames.at(1).old_path, relative_root + "/P_PointCloud/2.lsd");
}

// The journal's own rules: temporary names of the run's patterns, each copy once among the
// sources that kept theirs.
TEST_F(RecordDecoys, AJournalNamesOnlyTemporaryNamesTheRunMakesAndEachFileOnce) {
    // Nothing on disk changes in this test but the journal, so the cases share one project. The
    // copies named below are not made either: reading the journal judges the names and does not
    // need the files.
    const std::string backup = testing::make_lsdx_backup_by_path(lsdx, "20260114_090503");
    JournalPlan renaming = renaming_plan(backup);
    // For "1" this gives 1.lsd, 1.lsd_temp_20260114090503 and P_01.lsd. Two renames are needed so
    // that a case can let the second one repeat the old name of the first.
    for (const char* number : {"1", "2"}) {
        renaming.renames.push_back({"LSD", pc + "/" + number + ".lsd",
                                    pc + "/" + number + ".lsd_temp_" + stamp,
                                    pc + "/P_0" + number + ".lsd"});
    }
    JournalPlan merge = renaming;
    merge.kind = RunKind::merge;
    // A merge log with a number after its stamp is accepted, whereas the plain "merge.log" of the
    // last case is refused.
    merge.log_path = root + "/merge_20260114_090503_2.log";
    merge.renames.clear();
    merge.rewrite.reset();
    const JournalCopy copy{"/q/1.lsd", pc + "/.trelvane-kopie-1_merged_1.lsd",
                           pc + "/1_merged_1.lsd"};
    // Shares the destination with the first copy but has its own temporary name, so when both are
    // in one journal the destination is all that clashes.
    JournalCopy copy_elsewhere = copy;
    copy_elsewhere.temporary_path = pc + "/.trelvane-kopie-1-1_merged_1.lsd";
    struct Case {
        const char* what;
        std::function<void()> leave;
        std::string keyword;  // none: the journal reads
    };
    const auto with_rename = [&](std::size_t index, JournalRename rename) {
        // The index and the rename are copied because they are parameters that are gone when the
        // case runs; the plan and the root outlive the table and are taken by reference.
        return [&, index, rename] {
            JournalPlan plan = renaming;
            plan.renames.at(index) = rename;
            leave_journal(root, plan);
        };
    };
    const Case cases[] = {
        {"as written", [&] { leave_journal(root, renaming); }, ""},
        {"a merge's copies",
         [&] {
             leave_journal(root, merge, {{"Q", {copy}}});
         },
         ""},
        {"a copy's name again after its source took its copies away",
         [&] {
             // Goes through the writer to record the order of events. add_source returns what
             // mark_source_removed needs to know the source by, and once Q is marked, R may use
             // 1_merged_1.lsd again. The same two copies without the mark are refused below under
             // "a copy's destination twice".
             JournalWriter journal(root, merge);
             journal.mark_source_removed(journal.add_source({"Q", {copy}}));
             journal.add_source({"R", {copy_elsewhere}});
         },
         ""},
        {"a temporary name of another pattern",
         with_rename(0, {"LSD", pc + "/1.lsd", pc + "/1.lsd.tmp", pc + "/P_01.lsd"}),
         "umbenennung"},
        {"a temporary name of another stamp",
         with_rename(0, {"LSD", pc + "/1.lsd", pc + "/1.lsd_temp_1", pc + "/P_01.lsd"}),
         "umbenennung"},
        {"a temporary name in another folder",
         with_rename(0, {"LSD", pc + "/1.lsd", root + "/1.lsd_temp_" + stamp, pc + "/P_01.lsd"}),
         "umbenennung"},
        {"a file renamed twice",
         with_rename(1, {"LSD", pc + "/1.lsd", pc + "/1.lsd_temp_" + stamp, pc + "/P_02.lsd"}),
         "umbenennung"},
        {"a stamp that is none",
         [&] {
             JournalPlan plan = renaming;
             plan.temp_stamp = "../x";
             // The temporary names are changed along with the stamp. Otherwise they would not
             // match it and the journal could be refused for a rename instead of for the stamp.
             for (JournalRename& rename : plan.renames) {
                 rename.temporary_path = rename.old_path + "_temp_../x";
             }
             leave_journal(root, plan);
         },
         "temp-stempel"},
        {"a copy without the copies' prefix",
         [&] {
             JournalCopy odd = copy;
             // This path is the project's own LSDX, which the entry would pass off as the
             // temporary file of a copy.
             odd.temporary_path = pc + "/P.lsdx";
             leave_journal(root, merge, {{"Q", {odd}}});
         },
         "kopie"},
        {"a copy's destination twice",
         [&] {
             leave_journal(root, merge, {{"Q", {copy}}, {"R", {copy_elsewhere}}});
         },
         "kopie"},
        {"a merge log of another name",
         [&] {
             JournalPlan plan = merge;
             plan.log_path = root + "/merge.log";
             leave_journal(root, plan);
         },
         "log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.leave();
        if (c.keyword.empty()) {
            EXPECT_NO_THROW(read_run_journal(root));
        } else {
            try {
                read_run_journal(root);
                ADD_FAILURE() << "accepted";
            } catch (const Error& error) {
                EXPECT_TRUE(std::string(error.what())
                                .starts_with("Laufjournal beschädigt: " + journal_path(root) +
                                             " (Eintrag \"" + c.keyword + "\": "))
                    << error.what();
            }
        }
        // Each case leaves its own journal, so the one before has to be gone, whether it was
        // accepted or refused.
        remove_run_journal(root);
    }
}

// Records of the current version name a folder and a bare name. Whatever a hand-written one
// puts there instead, undo and recovery refuse before any change, and the decoys stay.
TEST_F(RecordDecoys, ARecordOfFoldersAndNamesCannotNameAnythingElse) {
    struct Case {
        const char* what;
        std::string keyword;
        std::size_t field;
        std::string value;
        std::string entry;  // as the message shows it
    };
    const std::string absolute_decoy = decoy("decoy.lsd");
    // The message shows a folder's key as the path it stands for: "punktwolke:" becomes
    // "P_PointCloud/", "projekt:" becomes the root and adds nothing. An unknown key such as
    // "aussen:" has no such path and is shown as written. Some expected entries are only the
    // beginning of the text, which is enough for expect_refused.
    const Case cases[] = {
        {"a name with ..", "umbenennung", 3, "punktwolke:../decoy.lsd",
         "P_PointCloud/../decoy.lsd"},
        {"a root name with a slash", "backup", 1, "projekt:../decoy", "../decoy"},
        {"a path of the previous version", "umbenennung", 3, "../decoy.lsd", "../decoy.lsd"},
        {"an absolute path", "umbenennung", 2, absolute_decoy, absolute_decoy},
        {"an unknown folder", "lsdx", 1, "aussen:decoy.lsdx", "aussen:decoy.lsdx"},
        {"an empty name", "umbenennung", 2, "punktwolke:", "P_PointCloud/"},
        {"a slash in a preview name", "umbenennung", 2, "vorschau:x/1.png", "P_PointCloud/"},
        {"a point-cloud folder out of the root", "punktwolkenordner", 1, "../aussen", "../aussen"},
        {"a point-cloud folder that is not the project's", "punktwolkenordner", 1, "aussen",
         "aussen/"},
    };
    const std::string history = run_history_path(root);
    const std::string journal = journal_path(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        ASSERT_EQ(run_cli({"rename", "--yes", root}).status, 0);
        // The history stays in the form the run wrote, without as_version_1, since here the folder
        // keys themselves are under test.
        write_file(history, with_field(read_file(history), c.keyword, c.field, c.value));
        expect_refused({"undo", "--yes", root}, history, c.entry);

        // The same entry in the journal of a run killed after its plan.
        start_afresh();
        JournalPlan plan =
            renaming_plan(testing::make_lsdx_backup_by_path(lsdx, "20260114_090503"));
        // One scan and one preview, in this order, so that the journal has an entry of each kind.
        // Previews/1.png gets the kind PNG and the new name P_01.png in its own folder.
        for (const std::string& old_path : {pc + "/1.lsd", pc + "/Previews/1.png"}) {
            const bool lsd = old_path.ends_with(".lsd");
            plan.renames.push_back({lsd ? "LSD" : "PNG", old_path, old_path + "_temp_" + stamp,
                                    parent_folder(old_path) + (lsd ? "/P_01.lsd" : "/P_01.png")});
        }
        { const JournalWriter written(root, plan); }
        // The plan must read before it is tampered with, or the refusal below would prove nothing
        // about the planted value.
        ASSERT_NO_THROW(read_run_journal(root));
        const std::string keyword =
            c.keyword == "lsdx" || c.keyword == "backup" || c.keyword == "punktwolkenordner"
                ? c.keyword
                : "umbenennung";
        // A "vorschau:" value belongs in the preview's entry, which is the second rename of the
        // plan, so the scan's line is passed over. Other values go into the first line with their
        // keyword.
        const std::size_t skipped = c.value.starts_with("vorschau:") ? 1 : 0;
        write_file(journal, with_field(read_file(journal), keyword, c.field, c.value, skipped));
        expect_refused({"recover", "--rollback", root}, journal, c.entry);
    }
}

}  // namespace
}  // namespace trelvane
