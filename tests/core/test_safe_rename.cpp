/*
 * Checks on real files how a list of renames is carried out in two phases, first onto temporary
 * names and then onto the final ones, and how it is undone. RenameFixture keeps the folder, the
 * log and the step list together; names go through the mapping into renames, those through the
 * executor, and a finished rename leaves a step and a log line. The refusal tests compare folder,
 * log and steps to show that nothing was begun. The put-back tests start from the steps a rename
 * left and follow them backwards, also when a rename is made to fail.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <sstream>

#include "project/errors.h"
#include "project/paths.h"
#include "project/platform_seam.h"
#include "project/time_stamps.h"
#include "rename/safe_rename.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/scoped_seam.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::exists;
using testing::logged_messages;
using testing::make_folder;
using testing::read_file;
using testing::ScopedSeam;
using testing::set_immutable;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

using Messages = std::vector<std::string>;

// A folder with files, opened as a run's point-cloud folder, and a log in the root beside it,
// so listings show the files alone. Every rename goes through the run's executor.
struct RenameFixture {
    // Members are built in this order: the paths need dir, and the executor takes folders, log and
    // steps, so it comes last.
    TempDir dir;
    std::string folder = dir / "files";
    std::string log_path = dir / "renamer.log";
    RunLog log{"safe_rename_test"};
    StepList steps;
    RunFolders folders;
    StepExecutor executor{folders, &log, steps, nullptr};

    RenameFixture() {
        make_folder(folder);
        log.open(log_path);
        // The folder has to exist by now. The executor was built from folders while it was still
        // empty, and this assignment fills it before the first rename.
        folders = open_run_folders({dir.path(), folder, std::nullopt, ""});
    }
    void rename(const std::vector<Rename>& renames) { safe_rename(renames, "LSD", executor); }
    std::string at(std::string_view name) const { return folder + "/" + std::string(name); }
    // The content keeps the original name, so a test can tell later which file ended up under
    // which name.
    void add(std::string_view name) { write_file(at(name), "content of " + std::string(name)); }
    // Works from the names given and does not list the folder, so an entry a test leaves out takes
    // no part in the plan.
    std::vector<Rename> mapped(const std::vector<std::string>& names, std::string_view ext) const {
        return renames_in_folder(folder, get_file_mapping(names, ext, "P"));
    }
};

TEST(SafeRename, TwoPhasesLoggedInOrder) {
    RenameFixture f;
    f.add("3.png");
    f.add("4.png");

    safe_rename(f.mapped({"3.png", "4.png"}, "png"), "PNG", f.executor);

    EXPECT_EQ(sorted_entries(f.folder), (Messages{"P_03.png", "P_04.png"}));
    EXPECT_EQ(read_file(f.at("P_03.png")), "content of 3.png");
    EXPECT_EQ(read_file(f.at("P_04.png")), "content of 4.png");
    EXPECT_EQ(logged_messages(f.log_path),
              (Messages{"PNG: 3.png → temp", "PNG: 4.png → temp", "PNG: temp → P_03.png",
                        "PNG: temp → P_04.png"}));

    // One stamp for the whole call, appended behind the extension.
    ASSERT_EQ(f.steps.done().size(), 4u);
    // Steps 0 and 1 are the renames onto temporary names, 2 and 3 those onto the final ones, in
    // the order of the list.
    const std::string temp_3 = f.steps.done()[0].to;
    const std::string temp_4 = f.steps.done()[1].to;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(temp_3, match, std::regex(".*/3\\.png(_temp_\\d{14})")));
    // The suffix captured from the first name must fit the second too, which shows that the stamp
    // is taken once per call.
    EXPECT_EQ(temp_4, f.at("4.png") + match[1].str());
    EXPECT_EQ(f.steps.done()[0].from, f.at("3.png"));
    EXPECT_EQ(f.steps.done()[2].from, temp_3);
    EXPECT_EQ(f.steps.done()[2].to, f.at("P_03.png"));
    EXPECT_EQ(f.steps.done()[3].to, f.at("P_04.png"));
    EXPECT_EQ(f.steps.done()[3].label, "PNG");
}

TEST(SafeRename, EmptyListRenamesAndLogsNothing) {
    RenameFixture f;
    f.add("1.lsd");
    f.rename({});
    EXPECT_EQ(sorted_entries(f.folder), (Messages{"1.lsd"}));
    EXPECT_EQ(read_file(f.log_path), "");
    EXPECT_TRUE(f.steps.empty());
}

TEST(SafeRename, MissingSourceIsPassedOverSilently) {
    RenameFixture f;
    f.add("2.lsd");
    // A repeated run: 1.lsd already bears its new name, which is no conflict.
    f.add("P_01.lsd");
    // The first source is gone but its target is there, the second is a real rename, the third has
    // neither file.
    const std::vector<Rename> renames = {{f.at("1.lsd"), f.at("P_01.lsd")},
                                         {f.at("2.lsd"), f.at("P_02.lsd")},
                                         {f.at("3.lsd"), f.at("P_03.lsd")}};
    EXPECT_TRUE(find_rename_conflicts(renames).empty());

    f.rename(renames);

    EXPECT_EQ(sorted_entries(f.folder), (Messages{"P_01.lsd", "P_02.lsd"}));
    EXPECT_EQ(read_file(f.at("P_01.lsd")), "content of P_01.lsd");
    EXPECT_EQ(logged_messages(f.log_path), (Messages{"LSD: 2.lsd → temp", "LSD: temp → P_02.lsd"}));
}

TEST(SafeRename, TargetsThatAreSourcesOfTheListAreFree) {
    RenameFixture f;
    f.add("a");
    f.add("b");
    f.add("c");
    // A swap and a chain: only the two phases make these possible without replacing anything.
    const std::vector<Rename> renames = {
        {f.at("a"), f.at("b")}, {f.at("b"), f.at("a")}, {f.at("c"), f.at("c")}};
    EXPECT_TRUE(find_rename_conflicts(renames).empty());
    f.rename(renames);
    // Traced: a, b and c move to temporary names, then a's file goes to b, b's to a and c's back
    // to c. In one phase a to b would have met the old b.
    EXPECT_EQ(read_file(f.at("a")), "content of b");
    EXPECT_EQ(read_file(f.at("b")), "content of a");
    EXPECT_EQ(read_file(f.at("c")), "content of c");
    EXPECT_EQ(sorted_entries(f.folder), (Messages{"a", "b", "c"}));
}

TEST(SafeRename, CollisionsRefuseTheWholeListBeforeAnyRename) {
    struct Case {
        const char* label;
        // Also the input to the mapping, in this order; the messages name the files in the same
        // order.
        std::vector<std::string> files;
        const char* taken_by_folder;  // an entry that is a folder, or nullptr
        const char* broken_link;      // a dangling symbolic link, or nullptr
        Messages conflicts;
    };
    // Both 1.lsd and 01.lsd carry the number 1 and become P_01.lsd. P_01.lsd itself yields no
    // rename: as a source of the list its name would count as free and the first row would have no
    // conflict. In the last row the shared target is reported ahead of the existing file.
    const Case cases[] = {
        {"a file already bears the full name",
         {"1.lsd", "2.lsd", "P_01.lsd"},
         nullptr,
         nullptr,
         {"P_01.lsd existiert bereits"}},
        {"two numbered names map to one full name",
         {"1.lsd", "01.lsd", "2.lsd"},
         nullptr,
         nullptr,
         {"1.lsd und 01.lsd würden beide P_01.lsd heißen"}},
        {"three names for one",
         {"001.lsd", "1.lsd", "01.lsd"},
         nullptr,
         nullptr,
         {"001.lsd, 1.lsd und 01.lsd würden alle P_01.lsd heißen"}},
        {"a folder takes the name",
         {"1.lsd", "2.lsd"},
         "P_02.lsd",
         nullptr,
         {"P_02.lsd existiert bereits"}},
        {"a broken link takes the name",
         {"1.lsd", "2.lsd"},
         nullptr,
         "P_01.lsd",
         {"P_01.lsd existiert bereits"}},
        {"both kinds at once",
         {"1.lsd", "01.lsd", "P_01.lsd"},
         nullptr,
         nullptr,
         {"1.lsd und 01.lsd würden beide P_01.lsd heißen", "P_01.lsd existiert bereits"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RenameFixture f;
        for (const std::string& name : c.files) {
            f.add(name);
        }
        if (c.taken_by_folder != nullptr) {
            make_folder(f.at(c.taken_by_folder));
        }
        if (c.broken_link != nullptr) {
            // The link's target does not exist, so a check that follows links would take the name
            // for free.
            ASSERT_EQ(symlink("nowhere", f.at(c.broken_link).c_str()), 0);
        }
        const Messages before = sorted_entries(f.folder);
        const std::vector<Rename> renames = f.mapped(c.files, "lsd");

        EXPECT_EQ(find_rename_conflicts(renames), c.conflicts);
        try {
            f.rename(renames);
            ADD_FAILURE() << "no Error thrown";
        } catch (const Error& error) {
            const std::string message = error.what();
            EXPECT_TRUE(
                message.starts_with("Umbenennung der LSD-Dateien abgelehnt in " + f.folder + ":\n"))
                << message;
            for (const std::string& conflict : c.conflicts) {
                EXPECT_NE(message.find("\n  " + conflict + "\n"), std::string::npos) << message;
            }
            EXPECT_TRUE(message.ends_with("\nKeine Datei wurde umbenannt.")) << message;
        }
        EXPECT_EQ(sorted_entries(f.folder), before);
        EXPECT_EQ(read_file(f.log_path), "");
        EXPECT_TRUE(f.steps.empty());
    }
}

TEST(SafeRename, LeftoverTemporaryNameRefusesTheList) {
    RenameFixture f;
    f.add("1.lsd");
    // Cover every second the call may start in.
    const auto now = Clock::now();
    // The temporary name depends on the second in which the call begins. With now at 12:00:00 the
    // seven files cover 11:59:59 to 12:00:05, so the call meets one of them if it starts within
    // about five seconds.
    for (int seconds = -1; seconds <= 5; ++seconds) {
        f.add("1.lsd_temp_" + temp_stamp(now + std::chrono::seconds(seconds)));
    }
    const Messages before = sorted_entries(f.folder);
    EXPECT_THROW(f.rename(f.mapped({"1.lsd"}, "lsd")), Error);
    EXPECT_EQ(sorted_entries(f.folder), before);
    EXPECT_EQ(read_file(f.log_path), "");
}

TEST(SafeRename, FailureInPhaseOneStopsWithItsError) {
    RenameFixture f;
    f.add("1.lsd");
    f.add("2.lsd");
    TRELVANE_SKIP_UNLESS_ROOT("make the folder immutable");
    // An immutable folder allows no rename inside it, not even by root, so the first rename of
    // phase one fails.
    set_immutable(f.folder, true);
    EXPECT_THROW(f.rename(f.mapped({"1.lsd", "2.lsd"}, "lsd")), Error);
    // Has to be taken back before the fixture goes, or the temporary folder cannot be deleted. The
    // check above is an EXPECT, so this line is reached even if it fails.
    set_immutable(f.folder, false);
    EXPECT_EQ(sorted_entries(f.folder), (Messages{"1.lsd", "2.lsd"}));
    // A rename that failed leaves neither a log line nor a step.
    EXPECT_EQ(read_file(f.log_path), "");
    EXPECT_TRUE(f.steps.empty());
}

TEST(PutBack, PutsEveryNameBackInReverseOrder) {
    RenameFixture f;
    f.add("3.png");
    f.add("4.png");
    safe_rename(f.mapped({"3.png", "4.png"}, "png"), "PNG", f.executor);
    const std::string temp_3 = base_name(f.steps.done()[0].to);
    const std::string temp_4 = base_name(f.steps.done()[1].to);

    f.executor.put_back();

    EXPECT_TRUE(f.steps.empty());
    EXPECT_EQ(sorted_entries(f.folder), (Messages{"3.png", "4.png"}));
    EXPECT_EQ(read_file(f.at("3.png")), "content of 3.png");
    const Messages messages = logged_messages(f.log_path);
    ASSERT_EQ(messages.size(), 8u);
    // The first four lines are from the rename. The other four run through the steps from last to
    // first, so P_04.png is the first to go back.
    EXPECT_EQ(Messages(messages.begin() + 4, messages.end()),
              (Messages{"PNG: P_04.png → " + temp_4 + " (rückgängig)",
                        "PNG: P_03.png → " + temp_3 + " (rückgängig)",
                        "PNG: " + temp_4 + " → 4.png (rückgängig)",
                        "PNG: " + temp_3 + " → 3.png (rückgängig)"}));
}

// A rename of phase two that fails leaves the first phase's renames to put back; a put-back
// that fails itself stops at its first rename and names every file still away from its name.
TEST(PutBack, AfterAFailureInPhaseTwoAndWhenItFailsItself) {
    const ScopedSeam seam;
    RenameFixture f;
    f.add("1.lsd");
    f.add("2.lsd");
    // No path of phase one holds /P_01.lsd, so both files reach their temporary names and the
    // third rename is the one that fails.
    platform_seam::arm({{platform_seam::Call::rename, "/P_01.lsd", 0, EPERM}});

    EXPECT_THROW(f.rename(f.mapped({"1.lsd", "2.lsd"}, "lsd")), Error);
    ASSERT_EQ(f.steps.done().size(), 2u);
    const std::string temp_1 = f.steps.done()[0].to;
    const std::string temp_2 = f.steps.done()[1].to;
    EXPECT_EQ(logged_messages(f.log_path), (Messages{"LSD: 1.lsd → temp", "LSD: 2.lsd → temp"}));

    // Now the first rename back fails: it stops there and names both files.
    platform_seam::arm({{platform_seam::Call::rename, "/2.lsd", 0, EPERM}});
    // Put-back begins with the last step, the one that belongs to 2.lsd, so it fails at once and
    // 1.lsd is not tried.
    try {
        f.executor.put_back();
        ADD_FAILURE() << "no Error thrown";
    } catch (const Error& error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("Rückgängigmachen fehlgeschlagen: ")) << message;
        EXPECT_TRUE(message.ends_with(":\n  " + temp_1 + " → " + f.at("1.lsd") + "\n  " + temp_2 +
                                      " → " + f.at("2.lsd")))
            << message;
    }
    // A step leaves the list only once it is undone, which is what makes the second put_back
    // possible.
    EXPECT_EQ(f.steps.done().size(), 2u);
    platform_seam::disarm();

    // What is left in the list can still be put back.
    f.executor.put_back();
    EXPECT_EQ(sorted_entries(f.folder), (Messages{"1.lsd", "2.lsd"}));
    const Messages messages = logged_messages(f.log_path);
    // Two lines from phase one and two from the last put_back; the failed attempts added none.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2], "LSD: " + base_name(temp_2) + " → 2.lsd (rückgängig)");
    EXPECT_EQ(messages[3], "LSD: " + base_name(temp_1) + " → 1.lsd (rückgängig)");
}

TEST(PutBack, FailureListsFilesUnderNewNamesWithTheirOriginalPaths) {
    RenameFixture f;
    f.add("1.lsd");
    f.add("2.lsd");
    f.rename(f.mapped({"1.lsd", "2.lsd"}, "lsd"));
    TRELVANE_SKIP_UNLESS_ROOT("make the folder immutable");
    set_immutable(f.folder, true);
    try {
        f.executor.put_back();
        ADD_FAILURE() << "no Error thrown";
    } catch (const Error& error) {
        // Each file's two steps are joined to one line: 1.lsd went over a temporary name to
        // P_01.lsd, and the message shows where it is now and where it belongs, not the name
        // between.
        EXPECT_TRUE(std::string(error.what())
                        .ends_with(":\n  " + f.at("P_01.lsd") + " → " + f.at("1.lsd") + "\n  " +
                                   f.at("P_02.lsd") + " → " + f.at("2.lsd")))
            << error.what();
    }
    set_immutable(f.folder, false);
    EXPECT_EQ(f.steps.done().size(), 4u);
}

}  // namespace
}  // namespace trelvane
