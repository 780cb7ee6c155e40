/*
 * Checks how folders on disk become project records: path strings, folder listings, the choice of
 * point-cloud folder, the .lsdx, preview and count lookups, and the batch and merge records built
 * from them. A typical test builds a small tree in a TempDir, calls one function and compares the
 * result with paths spelled from the same root. Where the listing order decides, the expected
 * value comes from raw_listing on the finished tree, so files must be made before it is read. The
 * point-cloud search is run both by path and, through found_beneath, from an opened root, and both
 * must agree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "project/discovery.h"
#include "project/errors.h"
#include "project/folder_snapshot.h"
#include "project/found_folders.h"
#include "project/open_folder.h"
#include "project/paths.h"
#include "project/pointcloud_choice.h"
#include "project/program_folder.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using testing::make_folder;
using testing::make_project;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::TempDir;
using testing::with_scans;
using testing::write_file;

// The file system's own listing order, read independently of list_folder.
std::vector<std::string> raw_listing(const std::string& folder) {
    // The iterator leaves out "." and ".." and promises no particular order. Tests therefore
    // compare whole listings or take the first match, and never expect a fixed name to come first.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The point-cloud folder the run finds beneath the opened root, by the path it spells it with.
std::optional<std::string> found_beneath(const std::string& root) {
    // The path is read only after found() says there is one. Returning an optional lets a test
    // compare this result with the same value as that of find_pointcloud_folder.
    const FoundFolder found = find_pointcloud_beneath(open_folder(root, LastLink::follow));
    return found.found() ? std::optional(found.path) : std::nullopt;
}

// A project that has its .lsd files but an .lsdx that cannot be parsed. With 2 scans, the files
// still count as 2 while the scan count taken from the .lsdx falls to 0.
ProjectShape broken_without_previews(int scans) {
    ProjectShape shape = with_scans(scans);
    shape.previews = false;
    shape.lsdx_text = "<LSDX>";  // not well-formed
    return shape;
}

// Works on its own copy, so the caller's vector keeps the listing order. Used where the set of
// names matters and their order does not.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Turns a thrown Error into its text so that the whole message can be compared. A call that
// returns normally gives "no error", which makes a missing throw fail the comparison. Exceptions
// of other types pass through and fail the test.
template <typename Call>
std::string error_of(Call call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

// These are rules on strings alone; none of the paths has to exist. Trailing separators are
// dropped before the last part is taken, so "Halle//" gives "Halle".
TEST(PathRules, BaseNameAndJoinKeepThePathAsGiven) {
    EXPECT_EQ(base_name("/data/Halle"), "Halle");
    EXPECT_EQ(base_name("/data/Halle/"), "Halle");
    EXPECT_EQ(base_name("Halle//"), "Halle");
    // A path made only of separators has an empty name. The search relies on this to treat "/" as
    // no project.
    EXPECT_EQ(base_name("/"), "");
    EXPECT_EQ(base_name("//"), "");
    EXPECT_EQ(parent_folder("/data/Halle/"), "/data");
    EXPECT_EQ(parent_folder("/Halle//"), "/");
    EXPECT_EQ(base_name("Halle"), "Halle");
    EXPECT_EQ(base_name("/data//Halle 3.1"), "Halle 3.1");
    EXPECT_EQ(base_name("./x/../Halle"), "Halle");

    // One separator is added only when the folder does not already end in one. Nothing else is
    // tidied: "data//x/.." keeps its double separator and its "..", so records can show a path
    // just as it was given.
    EXPECT_EQ(join_path("/data", "Halle"), "/data/Halle");
    EXPECT_EQ(join_path("/data/", "Halle"), "/data/Halle");
    EXPECT_EQ(join_path("/", "Halle"), "/Halle");
    EXPECT_EQ(join_path("data//x/..", "Halle"), "data//x/../Halle");
}

// A name equal to the suffix matches, as ".lsd" does, while "lsd" is shorter than the suffix and
// must simply give false. "Halle.lsdx" contains ".lsd" but does not end in it.
TEST(PathRules, SuffixTestIsCaseSensitive) {
    struct Case {
        const char* name;
        const char* suffix;
        bool expected;
    };
    const Case cases[] = {
        {"Scan 7.lsd", ".lsd", true},
        {"Halle_01.lsd", ".lsd", true},
        {"1.LSD", ".lsd", false},
        {"Halle.lsdx", ".lsd", false},
        {".lsd", ".lsd", true},
        {"lsd", ".lsd", false},
        {"Halle_pointcloud", "_PointCloud", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ends_with(c.name, c.suffix), c.expected);
    }
}

TEST(PathRules, FolderTestsFollowLinksAndNeverFail) {
    const TempDir tmp;
    make_folder(tmp / "folder");
    write_file(tmp / "file", "x");
    ASSERT_EQ(symlink((tmp / "folder").c_str(), (tmp / "link").c_str()), 0);
    // symlink() does not check its target, so this makes a link that leads nowhere: "gone" is
    // never created.
    ASSERT_EQ(symlink((tmp / "gone").c_str(), (tmp / "broken").c_str()), 0);

    EXPECT_TRUE(is_folder(tmp / "folder"));
    EXPECT_TRUE(is_folder(tmp / "link"));
    EXPECT_FALSE(is_folder(tmp / "broken"));
    EXPECT_FALSE(is_folder(tmp / "file"));
    EXPECT_FALSE(is_folder(tmp / "gone"));
    // A path below a plain file fails with a different system error than a missing name does. Both
    // have to come out as false.
    EXPECT_FALSE(is_folder(tmp / "file/below"));

    // entry_exists looks at the name itself and target_exists at what it leads to. The broken link
    // is the case that tells them apart: the first gives true, the second false.
    EXPECT_TRUE(entry_exists(tmp / "broken"));
    EXPECT_FALSE(target_exists(tmp / "broken"));
    EXPECT_TRUE(target_exists(tmp / "link"));
    EXPECT_FALSE(entry_exists(tmp / "gone"));
}

TEST(PathRules, ListingKeepsDotFilesInFileSystemOrder) {
    const TempDir tmp;
    for (const char* name : {".hidden", "b", "a", "._1.lsd", "sub"}) {
        write_file(tmp / name, "");
    }
    const std::vector<std::string> names = list_folder(tmp.path());
    // Both listings are read after the last write, so the folder is unchanged between them and
    // even the order must be equal.
    EXPECT_EQ(names, raw_listing(tmp.path()));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"._1.lsd", ".hidden", "a", "b", "sub"}));
}

TEST(PathRules, UnlistableFolderNamesItInTheError) {
    const TempDir tmp;
    write_file(tmp / "file", "x");
    // The operator / binds tighter than +, so the full path is built first and then put into the
    // message. The reason in brackets differs by case: not a directory here, no such entry below.
    EXPECT_EQ(error_of([&] { list_folder(tmp / "file"); }),
              "Ordner kann nicht gelesen werden: " + tmp / "file" + " (Ist kein Verzeichnis)");
    EXPECT_EQ(error_of([&] { list_folder(tmp / "gone"); }),
              "Ordner kann nicht gelesen werden: " + tmp / "gone" +
                  " (Datei oder Verzeichnis nicht gefunden)");
}

TEST(PathRules, SnapshotKnowsEveryListedNameAndNothingElse) {
    const TempDir tmp;
    std::vector<std::string> names;
    for (int n = 1; n <= 300; ++n) {
        names.push_back(std::to_string(n) + ".lsd");
        write_file(tmp / names.back(), "");
    }
    // This name begins with "1.lsd", which is also in the folder. A lookup that compared only
    // beginnings would mix up the two.
    write_file(tmp / "1.lsd_temp_20260114090503", "");
    names.push_back("1.lsd_temp_20260114090503");
    FolderSnapshot snapshot;

    for (const std::string& name : names) {
        EXPECT_TRUE(snapshot.contains(tmp / name)) << name;
    }
    // Near misses of listed names: one number too low or too high, another case, a cut-off end,
    // and an empty name, which leaves a path ending in a separator.
    for (const char* absent : {"0.lsd", "301.lsd", "1.LSD", "1.ls", ".lsd", "", "1.lsd_temp_"}) {
        EXPECT_FALSE(snapshot.contains(tmp / absent)) << absent;
    }
    // Comparing the sorted vectors, not just looking up names, also catches surplus or repeated
    // entries among the 301 expected ones.
    const FolderEntries& entries = snapshot.entries_of(tmp.path());
    EXPECT_EQ(sorted(std::vector<std::string>(entries.begin(), entries.end())), sorted(names));
    // A folder that does not exist has no entries; the path's folder is what is listed.
    EXPECT_FALSE(snapshot.contains(tmp / "gone/1.lsd"));
    EXPECT_EQ(snapshot.entries_of(tmp / "gone").size(), 0u);
    // "sub" does not exist, so the system cannot resolve "sub/..", although 1.lsd is there.
    // Shortening the path as text would wrongly find the file.
    EXPECT_FALSE(snapshot.contains(tmp.path() + "/sub/../1.lsd"));
}

TEST(ProgramFolder, IsTheFolderOfTheExecutable) {
    const std::string folder = program_folder();
    // On Linux this link leads to the running executable, here the test program itself, which
    // gives an expected value independent of program_folder.
    EXPECT_EQ(folder, fs::read_symlink("/proc/self/exe").parent_path().string());
    // Checked only when the variable is set. equivalent() compares the folders themselves and not
    // their spelling, so a link in the path does no harm.
    if (const char* bin_dir = std::getenv("TRELVANE_BIN_DIR")) {
        EXPECT_TRUE(fs::equivalent(folder, bin_dir));
    }
}

TEST(FindPointcloud, TheChoiceAmongTheListedFolders) {
    struct Case {
        const char* project;
        std::vector<std::string> folders;
        std::optional<std::string> chosen;
    };
    // The project name plus "_PointCloud" wins at any position. Otherwise the first name with that
    // ending is taken in the given order: B_PointCloud before A_PointCloud, although A sorts
    // first. A bare "_PointCloud" also has the ending, so a named project may fall back to it.
    const Case cases[] = {
        {"Halle", {"Alt_PointCloud", "Halle_PointCloud"}, "Halle_PointCloud"},
        {"Halle", {"Halle_PointCloud", "Alt_PointCloud"}, "Halle_PointCloud"},
        {"Halle", {"Previews", "B_PointCloud", "A_PointCloud"}, "B_PointCloud"},
        {"Halle", {"Halle_pointcloud", "PointCloud", "Halle_PointCloud.alt", "Previews"}, {}},
        {"Halle", {}, {}},
        {"Halle", {"_PointCloud"}, "_PointCloud"},
        // A project without a name has no expected name, and is no project at all.
        {"", {"_PointCloud", "A_PointCloud"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.folders));
        EXPECT_EQ(choose_pointcloud_folder(c.project, c.folders), c.chosen);
    }
}

TEST(FindPointcloud, ExpectedNameWinsOverListing) {
    // Two creation orders, so the expected folder is not simply listed first or last.
    for (const bool expected_first : {true, false}) {
        SCOPED_TRACE(expected_first);
        const TempDir tmp;
        const std::string root = tmp / "Halle";
        make_folder(root + (expected_first ? "/Halle_PointCloud" : "/Alt_PointCloud"));
        make_folder(root + (expected_first ? "/Alt_PointCloud" : "/Halle_PointCloud"));
        // Twenty more candidates surround the two named folders, so a search that went by position
        // would hardly hit the expected one in both rounds.
        for (int i = 0; i < 20; ++i) {
            make_folder(root + "/Z" + std::to_string(i) + "_PointCloud");
        }
        EXPECT_EQ(find_pointcloud_folder(root), root + "/Halle_PointCloud");
        EXPECT_EQ(found_beneath(root), root + "/Halle_PointCloud");
    }
}

TEST(FindPointcloud, FallsBackToTheFirstListedFolder) {
    const TempDir tmp;
    const std::string root = tmp / "Halle";
    // No Halle_PointCloud exists here, so the only folder with the right ending is taken although
    // its name belongs to no project called Halle.
    make_folder(root + "/Alt_PointCloud");
    EXPECT_EQ(find_pointcloud_folder(root), root + "/Alt_PointCloud");
    EXPECT_EQ(found_beneath(root), root + "/Alt_PointCloud");

    // The expected name taken by a plain file does not stop the search.
    write_file(tmp / "Werk/Werk_PointCloud", "not a folder");
    // Has the right ending but is no folder, so it must be passed over too. That leaves
    // X_PointCloud as the only valid answer, wherever the listing puts it.
    write_file(tmp / "Werk/Y_PointCloud", "not a folder either");
    make_folder(tmp / "Werk/X_PointCloud");
    EXPECT_EQ(find_pointcloud_folder(tmp / "Werk"), tmp / "Werk/X_PointCloud");
    EXPECT_EQ(found_beneath(tmp / "Werk"), tmp / "Werk/X_PointCloud");

    // Several candidates: the listing order alone decides.
    for (int i = 0; i < 10; ++i) {
        make_folder(tmp / "Multi/M" + std::to_string(i) + "_PointCloud");
    }
    // Every entry of Multi is a valid candidate and none is called Multi_PointCloud, so the first
    // listed name is the expected pick without any filter.
    EXPECT_EQ(find_pointcloud_folder(tmp / "Multi"),
              tmp / "Multi/" + raw_listing(tmp / "Multi")[0]);
    EXPECT_EQ(found_beneath(tmp / "Multi"), tmp / "Multi/" + raw_listing(tmp / "Multi")[0]);
}

TEST(FindPointcloud, OtherCaseAndMissingGiveNone) {
    const TempDir tmp;
    make_folder(tmp / "Halle/Halle_pointcloud");
    make_folder(tmp / "Halle/Previews");
    // An existing root without a match gives an empty result. A root that does not exist is an
    // error, so callers can tell the two apart.
    EXPECT_EQ(find_pointcloud_folder(tmp / "Halle"), std::nullopt);
    EXPECT_EQ(found_beneath(tmp / "Halle"), std::nullopt);
    EXPECT_EQ(error_of([&] { find_pointcloud_folder(tmp / "gone"); }),
              "Ordner kann nicht gelesen werden: " + tmp / "gone" +
                  " (Datei oder Verzeichnis nicht gefunden)");
}

// A root that may be entered but not listed: discovery finds its expected folder without the
// listing, any other only through it, whose failure names the root. (A run opens its root to
// list it, so the opened root never is such a one.)
TEST(FindPointcloud, TheExpectedFolderNeedsNoListingOfTheRoot) {
    // The superuser may list a folder whatever its mode says, so the error expected below would
    // not occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root lists every folder; the unprivileged run makes the listing fail";
    }
    const TempDir tmp;
    make_folder(tmp / "Halle/Halle_PointCloud");
    make_folder(tmp / "Werk/Alt_PointCloud");
    for (const char* root : {"Halle", "Werk"}) {
        // With the execute bit alone, an entry can be reached by its exact name but the folder
        // cannot be read. Halle_PointCloud is thus found by name, while Alt_PointCloud would need
        // the listing.
        ASSERT_EQ(::chmod((tmp / root).c_str(), S_IXUSR), 0);
    }
    EXPECT_EQ(find_pointcloud_folder(tmp / "Halle"), tmp / "Halle/Halle_PointCloud");
    const std::string unlistable =
        "Ordner kann nicht gelesen werden: " + tmp / "Werk" + " (" + errno_text(EACCES) + ")";
    EXPECT_EQ(error_of([&] { find_pointcloud_folder(tmp / "Werk"); }), unlistable);
    // Gives the owner full rights again, because a folder has to be listed before its content can
    // be deleted. The checks above use EXPECT, so a failed comparison does not skip this step.
    for (const char* root : {"Halle", "Werk"}) {
        ::chmod((tmp / root).c_str(), S_IRWXU);
    }
}

TEST(FindPointcloud, TrailingSeparatorsAreLeftOutOfTheBaseName) {
    const TempDir tmp;
    make_project(tmp.path(), "Halle", with_scans(1));
    // "_PointCloud" would be the expected name of a project without a name: never taken.
    make_folder(tmp / "Halle/_PointCloud");
    // The root keeps its separators in every result while the name loses them: "Halle//" gives the
    // name "Halle" and a path ending in "Halle//Halle_PointCloud". That is why the expected path
    // is joined without a further separator.
    for (const std::string& root : {tmp / "Halle/", tmp / "Halle//"}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(find_pointcloud_folder(root), root + "Halle_PointCloud");
        EXPECT_EQ(found_beneath(root), root + "Halle_PointCloud");
        const std::optional<ProjectRecord> record = analyze_source_project(root);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->name, "Halle");
        EXPECT_EQ(record->path, root);
    }
    // The root folder has no name to give scans: it is no project.
    EXPECT_EQ(find_pointcloud_folder("/"), std::nullopt);
    EXPECT_EQ(find_pointcloud_folder("//"), std::nullopt);
}

TEST(FindLsdx, TakesTheFirstListedNameEndingInLsdx) {
    const TempDir tmp;
    const std::string pc = tmp / "pc";
    // None of these three names ends in ".lsdx": two have more text after it and one is in upper
    // case. The result must still be empty.
    write_file(pc + "/Halle.lsdx.backup_20260114_090503", "");
    write_file(pc + "/Halle.lsdx.backup_20260114_090503_2", "");
    write_file(pc + "/Halle.LSDX", "");
    EXPECT_EQ(find_lsdx_file(pc), std::nullopt);

    // A folder is accepted as well, because only the name is tested and not the kind of entry.
    make_folder(pc + "/Scan.lsdx");
    EXPECT_EQ(find_lsdx_file(pc), pc + "/Scan.lsdx");

    for (int i = 0; i < 10; ++i) {
        write_file(pc + "/P" + std::to_string(i) + ".lsdx", "");
    }
    std::vector<std::string> lsdx_names = raw_listing(pc);
    // The three names that do not match are still in the folder and could be listed first. Without
    // this filter, element 0 might be a name the search must pass over.
    std::erase_if(lsdx_names, [](const std::string& name) { return !name.ends_with(".lsdx"); });
    EXPECT_EQ(find_lsdx_file(pc), pc + "/" + lsdx_names[0]);
}

TEST(FindPreview, OnlyAFolderNamedPreviews) {
    const TempDir tmp;
    EXPECT_EQ(find_preview_folder(tmp.path()), std::nullopt);
    // A plain file with the right name is not enough; the entry has to be a folder.
    write_file(tmp / "Previews", "plain file");
    EXPECT_EQ(find_preview_folder(tmp.path()), std::nullopt);
    make_folder(tmp / "pc/Previews");
    EXPECT_EQ(find_preview_folder(tmp / "pc"), tmp / "pc/Previews");
}

TEST(CountFiles, SuffixRuleWithoutKindTest) {
    const TempDir tmp;
    const std::string pc = tmp / "pc";
    for (const char* name : {"1.lsd", "Halle_01.lsd", "._1.lsd", "1.LSD", "Halle.lsdx", "a.png"}) {
        write_file(pc + "/" + name, "");
    }
    make_folder(pc + "/x.lsd");

    // The four are 1.lsd, Halle_01.lsd, ._1.lsd and the folder x.lsd. Dot files and folders count,
    // while 1.LSD and Halle.lsdx do not.
    EXPECT_EQ(count_lsd_files(pc), 4u);
    EXPECT_EQ(count_files(pc, ".lsd"), 4u);
    std::vector<std::string> expected = raw_listing(pc);
    std::erase_if(expected, [](const std::string& name) { return !name.ends_with(".lsd"); });
    // Compared unsorted, because get_files must keep the listing order.
    EXPECT_EQ(get_files(pc, ".lsd"), expected);
    EXPECT_EQ(sorted(expected),
              (std::vector<std::string>{"._1.lsd", "1.lsd", "Halle_01.lsd", "x.lsd"}));

    // No folder: nothing to count, no error; count_lsd_files is only given found folders.
    EXPECT_EQ(count_files(std::nullopt, ".lsd"), 0u);
    EXPECT_EQ(count_files(pc + "/a.png", ".lsd"), 0u);
    EXPECT_TRUE(get_files(tmp / "gone", ".lsd").empty());
    // Unlike count_files, this one throws for a missing folder instead of giving 0.
    EXPECT_THROW(count_lsd_files(tmp / "gone"), Error);
}

TEST(BatchDiscovery, KeepsOnlyRealProjects) {
    const TempDir tmp;
    const std::string main = tmp / "main";
    make_project(main, "Halle_Scan", with_scans(3));
    // Each entry from here on fails in another way: B has no point-cloud folder, C has one without
    // an .lsdx, D is a file, and E_PointCloud lies directly in the main folder and has no
    // point-cloud folder of its own.
    make_folder(main + "/B/Previews");
    make_folder(main + "/C/C_PointCloud/Previews");
    write_file(main + "/D", "plain file");
    write_file(main + "/E_PointCloud/E.lsdx", "the main folder is no project");

    std::vector<ProjectRecord> records;
    // Records are handed over one by one through the callback. The listed ending is cut off for
    // the cluster name only: "Halle_Scan" gives "Halle", while name and path keep the full text.
    discover_batch_projects(main, {"_Scan"},
                            [&](ProjectRecord record) { records.push_back(std::move(record)); });

    ASSERT_EQ(records.size(), 1u);
    const ProjectRecord& record = records[0];
    EXPECT_EQ(record.kind, RecordKind::batch);
    EXPECT_EQ(record.path, main + "/Halle_Scan");
    EXPECT_EQ(record.name, "Halle_Scan");
    EXPECT_EQ(record.pointcloud, main + "/Halle_Scan/Halle_Scan_PointCloud");
    EXPECT_EQ(record.lsdx, main + "/Halle_Scan/Halle_Scan_PointCloud/Halle_Scan.lsdx");
    EXPECT_EQ(record.cluster_name, "Halle");
    EXPECT_EQ(record.scan_count, 3u);
    EXPECT_EQ(record.status, RecordStatus::pending);
    // Stays empty although the project was built with previews; batch records do not fill this
    // field.
    EXPECT_EQ(record.preview, std::nullopt);
}

TEST(BatchDiscovery, RecordsComeInListingOrderAndCountLsdEntries) {
    const TempDir tmp;
    // The trailing separator is deliberate: the record paths below must not contain it twice.
    const std::string main = tmp / "main/";
    for (int i = 0; i < 8; ++i) {
        make_project(tmp / "main", "P" + std::to_string(i), with_scans(i));
    }
    // P0 is built with no scans. The upper-case name adds nothing and the folder x.lsd adds one,
    // so its count becomes 1.
    write_file(pointcloud_of(tmp / "main/P0") + "/1.LSD", "");
    make_folder(pointcloud_of(tmp / "main/P0") + "/x.lsd");

    std::vector<ProjectRecord> records;
    discover_batch_projects(main, {},
                            [&](ProjectRecord record) { records.push_back(std::move(record)); });

    const std::vector<std::string> listed = raw_listing(tmp / "main");
    // Every entry of the main folder is a valid project, so record i must belong to listed name i.
    ASSERT_EQ(records.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i]);
        EXPECT_EQ(records[i].name, listed[i]);
        EXPECT_EQ(records[i].path, main + listed[i]);  // no doubled separator
        EXPECT_EQ(records[i].cluster_name, listed[i]);
        // The digit in the name is the number of scans the project was built with: "P5" gives '5'
        // - '0' = 5.
        const std::size_t scans = static_cast<std::size_t>(listed[i][1] - '0');
        EXPECT_EQ(records[i].scan_count, listed[i] == "P0" ? 1u : scans);
    }
}

TEST(BatchDiscovery, UnlistableMainFolderThrowsNamingIt) {
    const TempDir tmp;
    write_file(tmp / "main", "plain file");
    bool called = false;
    EXPECT_EQ(error_of([&] {
                  discover_batch_projects(tmp / "main", {}, [&](ProjectRecord) { called = true; });
              }),
              "Ordner kann nicht gelesen werden: " + tmp / "main" + " (Ist kein Verzeichnis)");
    // The listing fails before any record is made, so the callback must not have run.
    EXPECT_FALSE(called);
}

TEST(SourceRecord, HoldsCountsListsAndScanCountFromTheLsdx) {
    const TempDir tmp;
    const std::string root = make_project(tmp.path(), "Halle", with_scans(3));
    const std::string pc = pointcloud_of(root);
    // Lies among the previews without being a .png, so png_count has to stay 3.
    write_file(pc + "/Previews/notes.txt", "");

    const std::optional<ProjectRecord> record = analyze_source_project(root);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, RecordKind::merge_source);
    EXPECT_EQ(record->path, root);
    EXPECT_EQ(record->name, "Halle");
    EXPECT_EQ(record->pointcloud, pc);
    EXPECT_EQ(record->lsdx, pc + "/Halle.lsdx");
    EXPECT_EQ(record->preview, pc + "/Previews");
    EXPECT_EQ(record->scan_count, 3u);
    EXPECT_EQ(record->lsd_count, 3u);
    EXPECT_EQ(record->png_count, 3u);
    // The names are sorted because the listing order is not known in advance; the last check then
    // compares the unsorted list with get_files.
    EXPECT_EQ(sorted(record->lsd_files), (std::vector<std::string>{"1.lsd", "2.lsd", "3.lsd"}));
    EXPECT_EQ(sorted(record->png_files), (std::vector<std::string>{"1.png", "2.png", "3.png"}));
    EXPECT_EQ(record->lsd_files, get_files(pc, ".lsd"));
}

TEST(SourceRecord, MissingOrPlainPreviewsAndBrokenLsdx) {
    // One round has no Previews entry and the other a plain file of that name. Both must give the
    // same record.
    for (const bool plain_previews : {false, true}) {
        SCOPED_TRACE(plain_previews);
        const TempDir tmp;
        const std::string root = make_project(tmp.path(), "Halle", broken_without_previews(2));
        if (plain_previews) {
            write_file(pointcloud_of(root) + "/Previews", "plain file");
        }
        const std::optional<ProjectRecord> record = analyze_source_project(root);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->preview, std::nullopt);
        EXPECT_EQ(record->png_count, 0u);
        EXPECT_TRUE(record->png_files.empty());
        EXPECT_EQ(record->scan_count, 0u);  // still a record
        // Counted from the folder, so the unreadable .lsdx does not affect it.
        EXPECT_EQ(record->lsd_count, 2u);
    }
}

TEST(SourceRecord, NoneWithoutPointcloudOrLsdx) {
    const TempDir tmp;
    make_folder(tmp / "A/Previews");
    make_folder(tmp / "B/B_PointCloud/Previews");
    // The point-cloud folder of B is found, but a backup name does not end in ".lsdx", so there is
    // still no record.
    write_file(tmp / "B/B_PointCloud/B.lsdx.backup_20260114_090503", "");
    EXPECT_EQ(analyze_source_project(tmp / "A"), std::nullopt);
    EXPECT_EQ(analyze_source_project(tmp / "B"), std::nullopt);
}

TEST(TargetRecord, HasCountsButNoFileLists) {
    const TempDir tmp;
    const std::string root = make_project(tmp.path(), "Halle", with_scans(2));
    const std::string pc = pointcloud_of(root);
    // The caller passes in the folder and the .lsdx it has already found. The three counts are
    // filled as for a source, but the name lists stay empty for this kind.
    const ProjectRecord record =
        make_merger_record(RecordKind::merge_target, root, pc, pc + "/Halle.lsdx");
    EXPECT_EQ(record.kind, RecordKind::merge_target);
    EXPECT_EQ(record.name, "Halle");
    EXPECT_EQ(record.scan_count, 2u);
    EXPECT_EQ(record.lsd_count, 2u);
    EXPECT_EQ(record.png_count, 2u);
    EXPECT_TRUE(record.lsd_files.empty());
    EXPECT_TRUE(record.png_files.empty());
}

}  // namespace
}  // namespace trelvane
