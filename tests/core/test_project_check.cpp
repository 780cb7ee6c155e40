/*
 * Builds small projects in a temporary folder, damages them on disk or in the LSDX text, and
 * compares what check_project returns with the findings expected. The comparison goes by position,
 * so the order of findings is tested along with kind, file and message. Edits to the LSDX are
 * plain text replacements that rest on the exact text the project generator writes. The later
 * tests leave the project check and cover what it leans on: telling leftover file names apart,
 * counting names in a table, and writing reports as text and JSON.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/temporary_names.h"
#include "recovery/check_report.h"
#include "recovery/json_text.h"
#include "recovery/name_table.h"
#include "recovery/project_check.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::make_folder;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

// These values must match what the generator writes into the LSDX, since edit_lsdx searches for
// them as text and fails when one is absent.
constexpr const char* registration_uuid = "{00000000-0000-4000-8000-000000000000}";
constexpr const char* cluster_uuid = "{00000000-0000-4000-8000-000000000001}";
constexpr const char* first_scan_uuid = "{10000000-0000-4000-8000-000000000000}";
constexpr const char* second_scan_uuid = "{10000000-0000-4000-8000-000000000001}";

ProjectShape three_scans() {
    ProjectShape shape;
    shape.scans = 3;
    return shape;
}

// A generated project "Halle" with scans 1 to 3 and their previews.
struct Project {
    // Has to stay the first member: the tests brace-initialise only this one, and the initialisers
    // below then derive their paths from it in declaration order.
    std::string root;
    std::string pointcloud = pointcloud_of(root);
    std::string previews = pointcloud + "/Previews";
    std::string lsdx = pointcloud + "/Halle.lsdx";

    // Replaces the n-th occurrence (from 1) of from in the LSDX text.
    void edit_lsdx(const std::string& from, const std::string& to, int occurrence = 1) const {
        // Works on the raw text, not on parsed XML, so an edit may leave the file malformed on
        // purpose.
        std::string text = read_file(lsdx);
        std::size_t at = std::string::npos;
        for (int i = 0; i < occurrence; ++i) {
            // The next search starts one character after the last hit. With occurrence 2 the first
            // pass searches from 0 and finds a hit at, say, 40, and the second searches from 41.
            at = text.find(from, at == std::string::npos ? 0 : at + 1);
            // A fatal failure here returns from edit_lsdx and not from the calling test, which
            // goes on with the file unchanged.
            ASSERT_NE(at, std::string::npos) << from;
        }
        write_file(lsdx, text.replace(at, from.size(), to));
    }
};

// What a case expects of one finding. The message is not listed, because the loop only asks that
// it contains the file.
struct Expected {
    FindingKind kind;
    std::string file;
};

std::vector<FindingKind> kinds_of(const std::vector<Finding>& findings) {
    std::vector<FindingKind> kinds;
    for (const Finding& finding : findings) {
        kinds.push_back(finding.kind);
    }
    return kinds;
}

// Returns the text of the error that loading the LSDX raises, or an empty string when the file
// loads. Tests use it to show that the check passes the loader's wording on unchanged.
std::string loader_message(const std::string& lsdx) {
    try {
        load_lsdx_file(lsdx);
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(ProjectCheck, SoundProjectHasNoFindings) {
    TempDir dir;
    const std::string root = make_project(dir.path(), "Halle", three_scans());
    EXPECT_TRUE(check_project(root).empty());
    // An empty list still gives output in both forms: a sentence for people and a valid empty
    // array for programs.
    EXPECT_EQ(check_report_text({}), "Keine Probleme gefunden.\n");
    EXPECT_EQ(check_report_json({}), "[]\n");

    ProjectShape without_previews = three_scans();
    without_previews.previews = false;
    // The second project lies beside the first under another name, and the check is given its root
    // alone, so the two do not mix.
    const std::string bare = make_project(dir.path(), "Ohne", without_previews);
    const std::vector<Finding> findings = check_project(bare);
    // Without a Previews folder the preview references are the only problem.
    EXPECT_EQ(kinds_of(findings), std::vector<FindingKind>(3, FindingKind::missing_file));
}

TEST(ProjectCheck, EachBrokenProjectReportsItsFinding) {
    // The table is built before any project exists. Breakage and expectation are therefore
    // functions of the Project, called once the loop has made a folder and the paths are known.
    struct Case {
        const char* name;
        std::function<void(const Project&)> breakage;
        std::function<std::vector<Expected>(const Project&)> expected;
    };
    const std::vector<Case> cases = {
        {"missing file", [](const Project& p) { std::filesystem::remove(p.pointcloud + "/2.lsd"); },
         [](const Project& p) {
             // One finding is expected although the scan is also named in the LSDX: the gap is
             // reported once, at the path where the file should lie.
             return std::vector<Expected>{{FindingKind::missing_file, p.pointcloud + "/2.lsd"}};
         }},
        {"missing preview",
         [](const Project& p) { std::filesystem::remove(p.previews + "/3.png"); },
         [](const Project& p) {
             return std::vector<Expected>{{FindingKind::missing_file, p.previews + "/3.png"}};
         }},
        {"unreferenced files",
         [](const Project& p) {
             write_file(p.previews + "/9.png", "png 9");
             write_file(p.pointcloud + "/8.lsd", "lsd 8");
             // A text file is no scan, so it must not show up among the unreferenced files below.
             write_file(p.pointcloud + "/notiz.txt", "kein Scan");
         },
         [](const Project& p) {
             // The point-cloud folder's finding comes before the one from Previews, whatever order
             // the files were written in.
             return std::vector<Expected>{{FindingKind::unreferenced_file, p.pointcloud + "/8.lsd"},
                                          {FindingKind::unreferenced_file, p.previews + "/9.png"}};
         }},
        {"duplicate uuid", [](const Project& p) { p.edit_lsdx(second_scan_uuid, first_scan_uuid); },
         [](const Project& p) {
             // Two scans share the UUID, yet the expectation is one finding for the repeated
             // value, placed at the LSDX file.
             return std::vector<Expected>{{FindingKind::duplicate_uuid, p.lsdx}};
         }},
        {"orphan scan",
         [](const Project& p) {
             // The second match is the parent of the second scan. It now points at the
             // registration, which exists but is no cluster, so the scan counts as an orphan.
             p.edit_lsdx(std::string("parents=\"") + cluster_uuid,
                         std::string("parents=\"") + registration_uuid, 2);
         },
         [](const Project& p) {
             return std::vector<Expected>{{FindingKind::orphan_scan, p.lsdx}};
         }},
        {"cluster not under the registration",
         [](const Project& p) {
             // The search text stops before the closing quote, which stays in place after the
             // replacement. The scans still name the cluster, so they do not become orphans as
             // well.
             p.edit_lsdx(std::string("parents=\"") + registration_uuid, "parents=\"{anderswo}");
         },
         [](const Project& p) {
             return std::vector<Expected>{{FindingKind::cluster_not_under_registration, p.lsdx}};
         }},
        {"leftover temporary rename name",
         [](const Project& p) {
             std::filesystem::rename(p.pointcloud + "/2.lsd",
                                     p.pointcloud + "/2.lsd_temp_20261218171100");
         },
         [](const Project& p) {
             // The renamed scan gives two findings, the leftover name and the gap at its old
             // place. It is not reported a third time as unreferenced.
             return std::vector<Expected>{
                 {FindingKind::temporary_rename_name, p.pointcloud + "/2.lsd_temp_20261218171100"},
                 {FindingKind::missing_file, p.pointcloud + "/2.lsd"}};
         }},
        {"leftover merge copy",
         [](const Project& p) { write_file(p.previews + "/.trelvane-kopie-4.png", "halb"); },
         [](const Project& p) {
             // The copy ends in .png and nothing refers to it, but its name marks it as a
             // leftover, which takes the place of an unreferenced file.
             return std::vector<Expected>{
                 {FindingKind::merge_copy_left, p.previews + "/.trelvane-kopie-4.png"}};
         }},
        {"journal of an interrupted run, damaged",
         [](const Project& p) { write_file(p.root + "/.trelvane-lauf.journal", "lauf"); },
         [](const Project& p) {
             // The journal's presence is a finding by itself. Its content cannot be read as a
             // journal, and that adds the second one for the same file.
             return std::vector<Expected>{
                 {FindingKind::run_journal_left, p.root + "/.trelvane-lauf.journal"},
                 {FindingKind::damaged_record, p.root + "/.trelvane-lauf.journal"}};
         }},
        {"damaged history",
         [](const Project& p) { write_file(p.root + "/.trelvane-letzter-lauf", "kaputt\n"); },
         [](const Project& p) {
             // Unlike a journal, a history file is not a problem by being there, so just the
             // damage is reported.
             return std::vector<Expected>{
                 {FindingKind::damaged_record, p.root + "/.trelvane-letzter-lauf"}};
         }},
        {"broken XML", [](const Project& p) { p.edit_lsdx("</LSDX>", "</LSD>"); },
         [](const Project& p) {
             // Without a readable LSDX there are no references to compare with. The scans and
             // previews on disk must not be called unreferenced on that account.
             return std::vector<Expected>{{FindingKind::lsdx_unreadable, p.lsdx}};
         }},
        {"two Elements", [](const Project& p) { p.edit_lsdx("</LSDX>", "<Elements /></LSDX>"); },
         [](const Project& p) {
             return std::vector<Expected>{{FindingKind::elements_repeated, p.lsdx}};
         }},
        {"no Elements",
         [](const Project& p) {
             // Both tags are renamed so that the XML stays well-formed. Changing one alone would
             // end as an unreadable LSDX and miss the case meant here.
             p.edit_lsdx("<Elements>", "<Liste>");
             p.edit_lsdx("</Elements>", "</Liste>");
         },
         [](const Project& p) {
             return std::vector<Expected>{{FindingKind::elements_missing, p.lsdx}};
         }},
        {"registration without uuid",
         [](const Project& p) {
             // The match includes the attribute name and both quotes, so the cluster's parents
             // attribute keeps the old UUID. The cluster is still not reported, since the
             // registration has nothing to compare it with.
             p.edit_lsdx(std::string("uuid=\"") + registration_uuid + "\"", "uuid=\"\"");
         },
         [](const Project& p) {
             return std::vector<Expected>{{FindingKind::registration_without_uuid, p.lsdx}};
         }},
        {"no registration",
         [](const Project& p) { p.edit_lsdx("type=\"registration\"", "type=\"station\""); },
         [](const Project& p) {
             // With no registration left, the missing registration is the whole result. The
             // cluster below it gets no finding of its own.
             return std::vector<Expected>{{FindingKind::registration_missing, p.lsdx}};
         }},
        {"no LSDX file", [](const Project& p) { std::filesystem::rename(p.lsdx, p.lsdx + ".alt"); },
         [](const Project& p) {
             // There is no LSDX path to name, so the finding points at the folder in which the
             // file was looked for.
             return std::vector<Expected>{{FindingKind::lsdx_file_missing, p.pointcloud}};
         }},
        {"no point-cloud folder",
         [](const Project& p) { std::filesystem::rename(p.pointcloud, p.root + "/Halle_Daten"); },
         [](const Project& p) {
             // The folder still exists with all its content, but its new name lacks the
             // _PointCloud ending, so it is not taken for the point-cloud folder and the project
             // root is named instead.
             return std::vector<Expected>{{FindingKind::pointcloud_folder_missing, p.root}};
         }},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // A fresh folder for each case keeps one breakage from reaching the next.
        TempDir dir;
        const Project project{make_project(dir.path(), "Halle", three_scans())};
        test_case.breakage(project);
        const std::vector<Finding> findings = check_project(project.root);
        const std::vector<Expected> expected = test_case.expected(project);
        // Must be fatal: the loop below indexes findings by the size of expected and would read
        // past the end of a shorter list.
        ASSERT_EQ(findings.size(), expected.size()) << check_report_text(findings);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Comparing the names instead of the enum values makes a failure print readable kinds.
            EXPECT_EQ(finding_kind_name(findings[i].kind), finding_kind_name(expected[i].kind));
            EXPECT_EQ(findings[i].file, expected[i].file);
            EXPECT_NE(findings[i].message.find(expected[i].file), std::string::npos)
                << "the message names the file: " << findings[i].message;
        }
    }
}

TEST(ProjectCheck, MessagesOfLsdxFaultsAreExact) {
    TempDir dir;
    const Project project{make_project(dir.path(), "Halle", three_scans())};
    project.edit_lsdx("</LSDX>", "</LSD>");
    // at(0) throws on an empty list, which fails the test instead of reading an element that is
    // not there.
    ASSERT_EQ(check_project(project.root).at(0).message, loader_message(project.lsdx));

    // The first damage has to be taken back before the next edits. While the XML is broken, the
    // loader's error would hide the findings on UUIDs and parents.
    project.edit_lsdx("</LSD>", "</LSDX>");
    // Here the third scan loses its parent, and the next line gives the second scan the UUID of
    // the first. The two faults touch different scans, so exactly one finding comes from each.
    project.edit_lsdx(std::string("parents=\"") + cluster_uuid, "parents=\"{weg}", 3);
    project.edit_lsdx(second_scan_uuid, first_scan_uuid);
    const std::vector<Finding> findings = check_project(project.root);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].message,
              std::string("UUID ") + first_scan_uuid + " ist 2-mal vergeben: " + project.lsdx);
    // The message quotes the scan's name, its UUID and the parents value as it stands in the file,
    // so a user can find the element by any of them.
    EXPECT_EQ(findings[1].message,
              "Scan „3“ (UUID {10000000-0000-4000-8000-000000000002}"
              ") hängt an keinem Cluster, parents ist „{weg}“: " +
                  project.lsdx);
}

TEST(ProjectCheck, FindingsOfOneRunComeTogetherAndNothingChanges) {
    TempDir dir;
    const Project project{make_project(dir.path(), "Halle", three_scans())};
    write_file(project.root + "/.trelvane-lauf.journal", "lauf");
    std::filesystem::rename(project.previews + "/1.png",
                            project.previews + "/1.png_temp_20261218171100");
    write_file(project.pointcloud + "/.trelvane-kopie-7.lsd", "halb");
    // The LSDX bytes and the three folder listings are taken after the damage and before the
    // check, so that any write, rename or removal by the check itself shows up below.
    const std::string lsdx_before = read_file(project.lsdx);
    const auto root_before = sorted_entries(project.root);
    const auto pointcloud_before = sorted_entries(project.pointcloud);
    const auto previews_before = sorted_entries(project.previews);

    // The parentheses around the vector keep the preprocessor from splitting the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(
        kinds_of(check_project(project.root)),
        (std::vector<FindingKind>{FindingKind::run_journal_left, FindingKind::damaged_record,
                                  FindingKind::merge_copy_left, FindingKind::temporary_rename_name,
                                  FindingKind::missing_file}));
    EXPECT_EQ(read_file(project.lsdx), lsdx_before);
    EXPECT_EQ(sorted_entries(project.root), root_before);
    EXPECT_EQ(sorted_entries(project.pointcloud), pointcloud_before);
    EXPECT_EQ(sorted_entries(project.previews), previews_before);
}

TEST(ProjectCheck, ReferencesWithAFolderPartAreLookedUpOnDisk) {
    TempDir dir;
    const Project project{make_project(dir.path(), "Halle", three_scans())};
    make_folder(project.pointcloud + "/Teil");
    std::filesystem::rename(project.pointcloud + "/1.lsd", project.pointcloud + "/Teil/1.lsd");
    // The angle brackets tie the match to the whole text of an element. Scan 1 moves together with
    // its reference and must give no finding.
    project.edit_lsdx(">1.lsd<", ">Teil/1.lsd<");
    // Scan 2 has its reference changed while the file stays where it was. That yields both
    // findings below: nothing at Teil/2.lsd, and a 2.lsd that no reference names.
    project.edit_lsdx(">2.lsd<", ">Teil/2.lsd<");
    const std::vector<Finding> findings = check_project(project.root);
    ASSERT_EQ(findings.size(), 2u) << check_report_text(findings);
    EXPECT_EQ(findings[0].kind, FindingKind::missing_file);
    EXPECT_EQ(findings[0].file, project.pointcloud + "/Teil/2.lsd");
    EXPECT_EQ(findings[1].kind, FindingKind::unreferenced_file);
    EXPECT_EQ(findings[1].file, project.pointcloud + "/2.lsd");
}

TEST(ProjectCheck, UnlistablePreviewsFolderIsAFindingAndItsFilesAreStillLookedUp) {
    // Permission bits do not stop root from listing a folder, so the failure this test needs would
    // not occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root lists every folder; the unprivileged run makes the listing fail";
    }
    TempDir dir;
    const Project project{make_project(dir.path(), "Halle", three_scans())};
    // Must come before the mode change, because removing an entry needs write permission on its
    // folder.
    std::filesystem::remove(project.previews + "/2.png");
    // Entering stays allowed, listing does not.
    ASSERT_EQ(::chmod(project.previews.c_str(), S_IXUSR), 0);
    // The mode is put back directly after this call, ahead of the fatal assertion, so that an
    // early return cannot leave the folder unlistable.
    const std::vector<Finding> findings = check_project(project.root);
    ::chmod(project.previews.c_str(), S_IRWXU);
    ASSERT_EQ(findings.size(), 2u) << check_report_text(findings);
    EXPECT_EQ(findings[0].kind, FindingKind::folder_unreadable);
    EXPECT_EQ(findings[0].file, project.previews);
    // Single files can still be looked up by path. Previews 1 and 3 are found and stay silent, and
    // just the one removed is missing.
    EXPECT_EQ(findings[1].kind, FindingKind::missing_file);
    EXPECT_EQ(findings[1].file, project.previews + "/2.png");
}

TEST(ProjectCheck, MissingProjectFolderIsAFinding) {
    TempDir dir;
    // A wrong path is answered with a finding and not with an exception, so callers can report it
    // like any other problem.
    const std::vector<Finding> findings = check_project(dir / "fehlt");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, FindingKind::project_folder_missing);
    EXPECT_EQ(findings[0].message, "Projektordner nicht gefunden: " + (dir / "fehlt"));
}

TEST(LeftoverNames, TemporaryRenameNamesNeedANameAndDigits) {
    EXPECT_TRUE(is_temporary_rename_name("1.lsd_temp_20261218171100"));
    EXPECT_TRUE(is_temporary_rename_name("Halle_01.png_temp_1"));
    EXPECT_EQ(name_before_temporary_rename("Halle_01.png_temp_1"), "Halle_01.png");
    // Nothing stands before the marker, so there would be no file name to go back to.
    EXPECT_FALSE(is_temporary_rename_name("_temp_20261218171100"));
    EXPECT_FALSE(is_temporary_rename_name("1.lsd_temp_"));
    EXPECT_FALSE(is_temporary_rename_name("1.lsd_temp_2026a"));
    // The marker occurs, but what follows it is "01.lsd" and not digits up to the end. A user's
    // own file name of this form must not be taken for a leftover.
    EXPECT_FALSE(is_temporary_rename_name("Halle_temp_01.lsd"));
    EXPECT_TRUE(is_merge_copy_name(".trelvane-kopie-1.lsd"));
    EXPECT_FALSE(is_merge_copy_name("trelvane-kopie-1.lsd"));
}

// Recovery and check find a stopped run's files by the same module that named them: each name
// built is recognised as its own kind, also for names long enough to be shortened, and as no
// other kind.
TEST(LeftoverNames, EveryBuiltTemporaryNameIsRecognisedAsItsKindOnly) {
    // 304 characters, more than the 255 bytes common file systems allow for one name, which forces
    // the builders that shorten to do so.
    const std::string long_name = std::string(300, 'a') + ".lsd";
    // What mkstemp makes of "XXXXXX".
    const auto made = [](std::string name) { return name.replace(name.size() - 6, 6, "k3Zq9A"); };
    enum Kind { rename_kind, copy_kind, save_kind, plan_kind, probe_kind };
    struct Case {
        std::string name;
        Kind kind;
    };
    const std::vector<Case> cases{
        {temporary_name("1.lsd", "20261218171100"), rename_kind},
        {temporary_name(long_name, "1"), rename_kind},
        {merge_copy_temp_name("1_merged_1.lsd", 0), copy_kind},
        {merge_copy_temp_name(long_name, 12), copy_kind},
        {made(save_temp_template("Halle.lsdx")), save_kind},
        {made(save_temp_template(long_name)), save_kind},
        {made(save_temp_template(".trelvane-letzter-lauf")), save_kind},
        {made(plan_temp_template(".trelvane-lauf.journal")), plan_kind},
        {made(rename_way_probe_template()), probe_kind},
        {rename_way_probe_moved(made(rename_way_probe_template())), probe_kind},
        {name_probe("äß"), probe_kind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind != rename_kind) {  // a rename's temporary name is its file name's
            EXPECT_LE(c.name.size(), 255u);
        }
        EXPECT_EQ(is_temporary_rename_name(c.name), c.kind == rename_kind);
        EXPECT_EQ(is_merge_copy_name(c.name), c.kind == copy_kind);
        // A save name is recognised relative to the file being saved, so all three targets from
        // the table are tried. A name of another kind must match none of them.
        const bool any_save = is_save_temp_name(c.name, "Halle.lsdx") ||
                              is_save_temp_name(c.name, long_name) ||
                              is_save_temp_name(c.name, ".trelvane-letzter-lauf");
        EXPECT_EQ(any_save, c.kind == save_kind);
        EXPECT_EQ(is_plan_temp_name(c.name, ".trelvane-lauf.journal"), c.kind == plan_kind);
        EXPECT_EQ(is_probe_name(c.name), c.kind == probe_kind);
    }
    // The rename name carries the full original, even an overlong one, because recovery has to get
    // the old name back from it.
    EXPECT_EQ(name_before_temporary_rename(temporary_name(long_name, "7")), long_name);
    // A save name made for one file must not be claimed for another file in the same folder.
    EXPECT_FALSE(is_save_temp_name(made(save_temp_template("Halle.lsdx")), "Andere.lsdx"));
    // One character more than the six that mkstemp fills in is enough for the name to be refused.
    EXPECT_FALSE(is_save_temp_name(save_temp_template("Halle.lsdx") + "x", "Halle.lsdx"));
}

TEST(NameTable, GrowsPastItsExpectedSizeAndKeepsCounts) {
    std::vector<std::string> names;
    for (int n = 0; n < 1000; ++n) {
        names.push_back(std::to_string(n) + ".lsd");
    }
    NameTable table;
    for (const std::string& name : names) {
        // Relies on a new entry starting at zero, so that the first increment leaves a count of 1.
        ++table[name];
    }
    // A repeated name raises its count to 2 and adds no entry, so the size stays at 1000.
    ++table["7.lsd"];
    EXPECT_EQ(table.size(), names.size());
    EXPECT_EQ(*table.find("7.lsd"), 2u);
    EXPECT_EQ(*table.find("999.lsd"), 1u);
    // A name that was not added gives a null pointer, which is why the lookups above may
    // dereference theirs.
    EXPECT_EQ(table.find("1000.lsd"), nullptr);
    EXPECT_FALSE(table.contains(""));
    std::size_t total = 0;
    table.for_each([&](std::string_view, std::size_t count) { total += count; });
    // 1000 names counted once plus the repeated one make 1001. An entry lost or visited twice
    // while the table grew would change this sum.
    EXPECT_EQ(total, names.size() + 1);
}

TEST(CheckReport, JsonIsExactAndEscaped) {
    TempDir dir;
    // A quote and a backslash in the project name reach every path below it, so both "file" and
    // "message" need escaping.
    const std::string root = make_project(dir.path(), "Hal\"le\\1", three_scans());
    const std::string pointcloud = pointcloud_of(root);
    std::filesystem::remove(pointcloud + "/3.lsd");
    const std::vector<Finding> findings = check_project(root);
    // The name appears twice in the path, as the project folder and in front of _PointCloud, and
    // is escaped in both places.
    const std::string escaped_pointcloud = dir.path() + "/Hal\\\"le\\\\1/Hal\\\"le\\\\1_PointCloud";
    EXPECT_EQ(check_report_json(findings),
              "[\n  {\"kind\": \"missing_file\", \"file\": \"" + escaped_pointcloud +
                  "/3.lsd\", \"message\": \"Datei fehlt: " + escaped_pointcloud +
                  "/3.lsd (Verweis „3.lsd“ in " + escaped_pointcloud +
                  "/Hal\\\"le\\\\1.lsdx)\"}\n]\n");
    // The text report shows the message unescaped and uses the singular for a single finding.
    EXPECT_EQ(check_report_text(findings), findings[0].message + "\n1 Problem gefunden.\n");
}

TEST(CheckReport, JsonStringsStayValidForAnyBytes) {
    EXPECT_EQ(json_string("Grün\t\n\x01\x7f"), "\"Grün\\t\\n\\u0001\x7f\"");
    // The literal is split because "b" is a hex digit and would be read as part of the \xff
    // escape. The invalid byte and the lone lead byte at the end each become U+FFFD.
    EXPECT_EQ(json_string("a\xff"
                          "b\xc3"),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"");
    // These bytes encode a surrogate, which UTF-8 forbids. Each of the three bytes is replaced on
    // its own, giving three replacement characters.
    EXPECT_EQ(json_string("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(json_string("\xf0\x9f\x99\x82"), "\"\xf0\x9f\x99\x82\"");
}

}  // namespace
}  // namespace trelvane
