/*
 * Runs merges of single sources against small projects built on disk and checks the files in the
 * target folder, the elements appended to the target document, the log lines and the shared run
 * state. The Merge fixture holds that state; a test fills it, usually through make_target, before
 * the first merge, and each merge changes it for the next. A merge resolves names and copies files
 * first, then appends clusters and scans whose references follow the renames. The remaining tests
 * call the parts directly: conflict names, new UUIDs and the copy through a temporary name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "merge/conflict_name.h"
#include "merge/merge_engine.h"
#include "merge/merge_projects.h"
#include "merge/uuid.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/folder_files.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "tests/support/log_lines.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uuid_mask.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

using testing::is_new_uuid_text;
using testing::logged_messages;
using testing::make_folder;
using testing::make_project;
using testing::mask_new_uuids;
using testing::pointcloud_of;
using testing::ProjectShape;
using testing::read_file;
using testing::SmallFileSystem;
using testing::sorted_entries;
using testing::TempDir;
using testing::with_scans;
using testing::write_file;

using Lines = std::vector<std::string>;

// The UUIDs of make_lsdx_text.
const std::string registration = "{00000000-0000-4000-8000-000000000000}";
const std::string cluster = "{00000000-0000-4000-8000-000000000001}";
// The number is padded to the twelve digits of the last UUID group, so scan_uuid(2) ends in
// 000000000002. An int has at most ten digits, so the padding length stays positive for any i from
// zero up.
std::string scan_uuid(int i) {
    const std::string digits = std::to_string(i);
    return "{10000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits + "}";
}
const std::string separator(60, '=');

// An LSDX text around the given Element lines.
std::string lsdx_with(const std::string& elements) {
    return "<?xml version='1.0' encoding='utf-8'?>\n<LSDX version=\"4.0\">\n  <Elements>\n" +
           elements + "  </Elements>\n</LSDX>";
}
std::string registration_element(const std::string& uuid) {
    return "    <Element type=\"registration\" uuid=\"" + uuid + "\" parents=\"\" />\n";
}
std::string cluster_element(const std::string& uuid, const std::string& name,
                            const std::string& extra = {}) {
    return "    <Element type=\"cluster\" uuid=\"" + uuid + "\" parents=\"" + registration +
           "\" name=\"" + name + "\"" + extra + " />\n";
}
// file_paths holds finished elements, one per line, so a test can pass a FilePath without a type
// or with odd text. An empty list still gives an empty References element.
std::string scan_element(const std::string& uuid, const std::string& parent,
                         const std::string& name, const std::vector<std::string>& file_paths) {
    std::string text = "    <Element type=\"scan\" uuid=\"" + uuid + "\" parents=\"" + parent +
                       "\" name=\"" + name + "\">\n      <References>\n";
    for (const std::string& file_path : file_paths) {
        text += "        " + file_path + "\n";
    }
    return text + "      </References>\n    </Element>\n";
}
std::string lsd_path(const std::string& text) {
    return "<FilePath type=\"lsd\">" + text + "</FilePath>";
}
std::string preview_path(const std::string& text) {
    return "<FilePath type=\"preview\">" + text + "</FilePath>";
}

std::string attribute_of(const XmlElement& element, const char* name) {
    const std::string* value = element.attribute(name);
    return value != nullptr ? *value : "(fehlt)";
}

// The texts are copied out because the found pointers lead into the by-value parameter, which ends
// with the call. A FilePath without text counts as an empty string, so positions in the result
// match the elements.
Lines file_path_texts(XmlElement element) {
    Lines texts;
    for (const XmlElement* file_path : find_descendants(element, "FilePath")) {
        texts.push_back(file_path->text.value_or(""));
    }
    return texts;
}

// The lines from head up to the next empty line.
Lines section(const Lines& lines, const std::string& head) {
    // The head has to match a whole line. If it is not there the result is empty, so a comparison
    // with expected lines still fails. The last section of a log has no empty line after it and
    // runs to the end.
    Lines found;
    auto line = std::find(lines.begin(), lines.end(), head);
    for (; line != lines.end() && !line->empty(); ++line) {
        found.push_back(*line);
    }
    return found;
}

// A target project "Ziel" in a temporary folder, one merge run's state over it and its log.
struct Merge : ::testing::Test {
    TempDir dir;
    std::string log_path = dir / "merge.log";
    RunLog log{"merge_engine_test"};
    ProjectRecord target;
    LsdxDocument target_document;
    // Children of the target's Elements before any merge; appended() takes what lies from this
    // index on as the work of the merges.
    std::size_t target_children = 0;
    // Names counted as taken in the target. start_run fills both sets from disk, merges add the
    // names they give out, and nothing here takes names back, not even after a failed source.
    NameSet existing_lsd;
    NameSet existing_png;
    // One counter for LSD and PNG names and for all sources of a run, so a number goes to one
    // renamed file at most.
    SuffixCounter counter = 0;
    MergeSession session;

    void SetUp() override { log.open(log_path); }

    // Builds and analyses the target, then takes away the files named relative to its
    // point-cloud folder, as if they went after the analysis.
    void make_target(const ProjectShape& shape, const Lines& gone = {}) {
        const std::string root = make_project(dir.path(), "Ziel", shape);
        // The record is taken while the files are still there, and the name sets are read after
        // they have gone. With Previews/2.png gone, target.preview is still set but 2.png counts
        // as free.
        target = *analyze_merge_target(root).record;
        for (const std::string& name : gone) {
            fs::remove_all(target.pointcloud + "/" + name);
        }
        start_run();
    }

    // Reads the run's starting state from target, which must already be set and whose document
    // needs an Elements child, since its children are counted at once.
    void start_run() {
        target_document = load_lsdx_file(target.lsdx);
        target_children = target_elements()->children.size();
        for (const std::string& name : get_files(target.pointcloud, ".lsd")) {
            existing_lsd.insert(name);
        }
        if (target.preview) {
            for (const std::string& name : get_files(target.preview, ".png")) {
                existing_png.insert(name);
            }
        }
        session.target_project = target;
        session.log = &log;
    }

    // The project is built beside the target in the same temporary folder, so its name has to
    // differ from Ziel and from other sources of the test. The record lists what the analysis
    // found; files written afterwards have to be put into lsd_files or png_files by hand.
    ProjectRecord make_source(const std::string& name, const ProjectShape& shape) {
        return *analyze_source_project(make_project(dir.path(), name, shape));
    }

    XmlElement* target_elements() { return first_child(target_document.root, "Elements"); }

    // Passes the fixture's own sets, counter and session, so two calls in one test behave as two
    // sources of one run.
    void merge(const ProjectRecord& source) {
        merge_single_project(source, target_elements(), existing_lsd, existing_png, counter,
                             session);
    }

    // Returns copies, so they stay valid when a later merge grows the children.
    std::vector<XmlElement> appended() {
        const std::vector<XmlElement>& children = target_elements()->children;
        return {children.begin() + static_cast<std::ptrdiff_t>(target_children), children.end()};
    }

    // UUIDs outside kept are made anew on each run, so they are masked as {neu-1}, {neu-2} and so
    // on. The same UUID keeps its number, which lets a scan's parent be matched to the cluster
    // created above it. A fixed UUID that a test expects to read has to be in kept.
    Lines lines(const Lines& kept = {registration, cluster}) {
        return mask_new_uuids(logged_messages(log_path), kept);
    }
};

// The call's parentheses keep the commas in the list from splitting a macro's arguments, which a
// bare Lines{...} can avoid with extra parentheses of its own.
Lines names(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

TEST_F(Merge, ConflictingCopiesGetRunWideNumbersAndTheirReferencesFollow) {
    make_target(with_scans(2), {"Previews/2.png"});
    ProjectRecord first = make_source("Quelle", with_scans(3));
    // The lists are set by hand to fix the order in which names are resolved. 1.lsd and 2.lsd are
    // taken and get 1 and 2, 3.lsd is free and leaves the counter alone, and 1.png gets 3. 2.png
    // is free because make_target removed the target's one, and the target had no 3.png.
    first.lsd_files = names({"1.lsd", "2.lsd", "3.lsd"});
    first.png_files = names({"1.png", "2.png", "3.png"});

    merge(first);

    EXPECT_EQ(sorted_entries(target.pointcloud),
              names({"1.lsd", "1_merged_1.lsd", "2.lsd", "2_merged_2.lsd", "3.lsd", "Previews",
                     "Ziel.lsdx"}));
    EXPECT_EQ(sorted_entries(*target.preview),
              names({"1.png", "1_merged_3.png", "2.png", "3.png"}));
    EXPECT_EQ(read_file(target.pointcloud + "/3.lsd"), "lsd 3");
    const std::vector<XmlElement> added = appended();
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(file_path_texts(added[0]), names({"1_merged_1.lsd", "Previews/1_merged_3.png"}));
    EXPECT_EQ(file_path_texts(added[1]), names({"2_merged_2.lsd", "Previews/2.png"}));
    EXPECT_EQ(file_path_texts(added[2]), names({"3.lsd", "Previews/3.png"}));
    std::set<std::string> uuids;
    for (const XmlElement& scan : added) {
        EXPECT_TRUE(is_new_uuid_text(attribute_of(scan, "uuid"))) << attribute_of(scan, "uuid");
        EXPECT_EQ(attribute_of(scan, "parents"), cluster);
        uuids.insert(attribute_of(scan, "uuid"));
    }
    EXPECT_EQ(uuids.size(), 3u);

    // A FilePath line appears just for a reference that was rewritten, so scan 1 has two, scan 2
    // has one and scan 3 none. The log order is also the order of work: LSD files, PNG files, then
    // clusters and scans, which need the new names by then.
    const Lines expected = {
        "",
        separator,
        "MERGE START: Quelle",
        separator,
        "[TARGET] Registration UUID: " + registration,
        "[TARGET] Existierender Cluster: 'Cluster' UUID=" + cluster,
        "[TARGET] Cluster gesamt: 1",
        "[SOURCE] Registration UUID: " + registration,
        "[SOURCE] Cluster: 'Cluster' UUID=" + cluster + " parent=" + registration,
        "[SOURCE] Scan: '1' UUID=" + scan_uuid(0) + " parent=" + cluster,
        "[SOURCE] Scan: '2' UUID=" + scan_uuid(1) + " parent=" + cluster,
        "[SOURCE] Scan: '3' UUID=" + scan_uuid(2) + " parent=" + cluster,
        "[SOURCE] Cluster: 1, Scans: 3",
        "",
        "--- Kopiere LSD-Dateien ---",
        "  LSD kopiert (umbenannt): 1.lsd → 1_merged_1.lsd",
        "  LSD kopiert (umbenannt): 2.lsd → 2_merged_2.lsd",
        "  LSD kopiert: 3.lsd",
        "--- Kopiere PNG-Dateien ---",
        "  PNG kopiert (umbenannt): 1.png → 1_merged_3.png",
        "  PNG kopiert: 2.png",
        "  PNG kopiert: 3.png",
        "",
        "--- Füge Cluster und Scans hinzu ---",
        "  CLUSTER EXISTIERT: 'Cluster' → verwende UUID " + cluster,
        "    FilePath lsd: 1.lsd → 1_merged_1.lsd",
        "    FilePath preview: Previews/1.png → Previews/1_merged_3.png",
        "  SCAN HINZUGEFÜGT: '1' UUID={neu-1} parent=" + cluster,
        "    FilePath lsd: 2.lsd → 2_merged_2.lsd",
        "  SCAN HINZUGEFÜGT: '2' UUID={neu-2} parent=" + cluster,
        "  SCAN HINZUGEFÜGT: '3' UUID={neu-3} parent=" + cluster,
        "",
        "--- MERGE ZUSAMMENFASSUNG ---",
        "  Cluster hinzugefügt: 0",
        "  Cluster wiederverwendet: 1",
        "  Scans hinzugefügt: 3",
        "  LSD-Dateien kopiert: 3",
        "  PNG-Dateien kopiert: 3",
        separator,
    };
    EXPECT_EQ(lines({registration, cluster, scan_uuid(0), scan_uuid(1), scan_uuid(2)}), expected);

    // Now all six names are taken, partly by the first source's copies, so each file gets one try
    // from the running counter: 4 to 6 for the LSD files, 7 to 9 for the images.
    ProjectRecord second = make_source("Zweite", with_scans(3));
    second.lsd_files = first.lsd_files;
    second.png_files = first.png_files;
    merge(second);

    EXPECT_EQ(sorted_entries(target.pointcloud),
              names({"1.lsd", "1_merged_1.lsd", "1_merged_4.lsd", "2.lsd", "2_merged_2.lsd",
                     "2_merged_5.lsd", "3.lsd", "3_merged_6.lsd", "Previews", "Ziel.lsdx"}));
    EXPECT_EQ(sorted_entries(*target.preview),
              names({"1.png", "1_merged_3.png", "1_merged_7.png", "2.png", "2_merged_8.png",
                     "3.png", "3_merged_9.png"}));
    EXPECT_EQ(counter, 9u);
    EXPECT_EQ(appended().size(), 6u);
}

TEST(ConflictName, FirstFreeCandidateRaisesTheCounterOncePerTry) {
    struct Case {
        const char* name;
        NameSet taken;
        SuffixCounter before;
        const char* expected;
        SuffixCounter after;
    };
    // The suffix goes before the last dot, as in a.b_merged_1.lsd, but leading dots do not start
    // an extension, so .lsd and ..lsd get it at the end. The third case raises the counter twice,
    // from 0 to 2, because 1_merged_1.lsd is taken as well. 1.LSD does not clash with 1.lsd:
    // letter case counts.
    const Case cases[] = {
        {"1.lsd", {"2.lsd"}, 3, "1.lsd", 3},
        {"1.lsd", {"1.lsd"}, 3, "1_merged_4.lsd", 4},
        {"1.lsd", {"1.lsd", "1_merged_1.lsd"}, 0, "1_merged_2.lsd", 2},
        {".lsd", {".lsd"}, 0, ".lsd_merged_1", 1},
        {"..lsd", {"..lsd"}, 0, "..lsd_merged_1", 1},
        {"a.b.lsd", {"a.b.lsd"}, 0, "a.b_merged_1.lsd", 1},
        {"scan", {"scan"}, 0, "scan_merged_1", 1},
        {"1.LSD", {"1.lsd"}, 0, "1.LSD", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SuffixCounter counter = c.before;
        EXPECT_EQ(get_conflict_resolved_name(c.name, c.taken, counter), c.expected);
        EXPECT_EQ(counter, c.after);
    }
}

TEST(ConflictName, NamesTakenOnDiskButNotInTheSetAreSkippedToo) {
    const TempDir dir;
    // Candidate 1 is blocked by a folder and candidate 2 by a link that leads nowhere. A check
    // that follows links would take the second for free, so this needs one that looks at the entry
    // itself.
    make_folder(dir / "1_merged_1.lsd");
    ASSERT_EQ(symlink("nirgends", (dir / "1_merged_2.lsd").c_str()), 0);
    SuffixCounter counter = 0;
    EXPECT_EQ(get_conflict_resolved_name("1.lsd", {"1.lsd"}, counter, dir.path()),
              "1_merged_3.lsd");
    EXPECT_EQ(counter, 3u);
    // Here the set is empty and the wanted name itself is on disk, so it is renamed too, with the
    // counter going on from 3 to 4.
    write_file(dir / "2.lsd", "x");
    EXPECT_EQ(get_conflict_resolved_name("2.lsd", {}, counter, dir.path()), "2_merged_4.lsd");
}

TEST(NewUuid, IsAVersionFourUuidInBracedLowerCaseAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string uuid = new_uuid_text();
        ASSERT_EQ(uuid.size(), 38u);
        ASSERT_TRUE(is_new_uuid_text(uuid)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST_F(Merge, SourceClustersMapOntoTargetClustersByName) {
    // Two target clusters share the name Halle: the log counts them as one, and the later one is
    // what a source cluster of that name maps onto.
    const std::string reused = "{20000000-0000-4000-8000-000000000001}";
    const std::string later = "{20000000-0000-4000-8000-000000000002}";
    make_target(
        with_scans(0, false,
                   lsdx_with(registration_element(registration) + cluster_element(reused, "Halle") +
                             cluster_element(later, "Halle"))));
    const std::string s1 = "{30000000-0000-4000-8000-000000000001}";
    const std::string s2 = "{30000000-0000-4000-8000-000000000002}";
    const std::string s3 = "{30000000-0000-4000-8000-000000000003}";
    // The source lists its scans as b, a, c under s2, s1, s3; the merge goes cluster by cluster,
    // so they are appended as a, b, c. The second Neu finds the cluster just created for the first
    // and reuses it, which gives one cluster added and two reused.
    const ProjectRecord source = make_source(
        "Quelle",
        with_scans(0, false,
                   lsdx_with(registration_element(registration) + cluster_element(s1, "Neu") +
                             cluster_element(s2, "Neu") + cluster_element(s3, "Halle") +
                             scan_element(scan_uuid(1), s2, "b", {}) +
                             scan_element(scan_uuid(0), s1, "a", {}) +
                             scan_element(scan_uuid(2), s3, "c", {}))));

    merge(source);

    const Lines all =
        lines({registration, reused, later, s1, s2, s3, scan_uuid(0), scan_uuid(1), scan_uuid(2)});
    EXPECT_EQ(section(all, "[TARGET] Registration UUID: " + registration),
              (Lines{"[TARGET] Registration UUID: " + registration,
                     "[TARGET] Existierender Cluster: 'Halle' UUID=" + reused,
                     "[TARGET] Existierender Cluster: 'Halle' UUID=" + later,
                     "[TARGET] Cluster gesamt: 1", "[SOURCE] Registration UUID: " + registration,
                     "[SOURCE] Cluster: 'Neu' UUID=" + s1 + " parent=" + registration,
                     "[SOURCE] Cluster: 'Neu' UUID=" + s2 + " parent=" + registration,
                     "[SOURCE] Cluster: 'Halle' UUID=" + s3 + " parent=" + registration,
                     "[SOURCE] Scan: 'b' UUID=" + scan_uuid(1) + " parent=" + s2,
                     "[SOURCE] Scan: 'a' UUID=" + scan_uuid(0) + " parent=" + s1,
                     "[SOURCE] Scan: 'c' UUID=" + scan_uuid(2) + " parent=" + s3,
                     "[SOURCE] Cluster: 3, Scans: 3"}));
    EXPECT_EQ(section(all, "--- Füge Cluster und Scans hinzu ---"),
              (Lines{"--- Füge Cluster und Scans hinzu ---",
                     "  CLUSTER HINZUGEFÜGT: 'Neu' UUID={neu-1} parent=" + registration,
                     "  SCAN HINZUGEFÜGT: 'a' UUID={neu-2} parent={neu-1}",
                     "  CLUSTER EXISTIERT: 'Neu' → verwende UUID {neu-1}",
                     "  SCAN HINZUGEFÜGT: 'b' UUID={neu-3} parent={neu-1}",
                     "  CLUSTER EXISTIERT: 'Halle' → verwende UUID " + later,
                     "  SCAN HINZUGEFÜGT: 'c' UUID={neu-4} parent=" + later}));
    EXPECT_EQ(section(all, "--- MERGE ZUSAMMENFASSUNG ---"),
              (Lines{"--- MERGE ZUSAMMENFASSUNG ---", "  Cluster hinzugefügt: 1",
                     "  Cluster wiederverwendet: 2", "  Scans hinzugefügt: 3",
                     "  LSD-Dateien kopiert: 0", "  PNG-Dateien kopiert: 0", separator}));

    const std::vector<XmlElement> added = appended();
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(attribute_of(added[0], "type"), "cluster");
    EXPECT_EQ(attribute_of(added[0], "name"), "Neu");
    EXPECT_EQ(attribute_of(added[0], "parents"), registration);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(attribute_of(added[i], "parents"), attribute_of(added[0], "uuid"));
    }
    EXPECT_EQ(attribute_of(added[3], "parents"), later);
}

TEST_F(Merge, RepeatedSourceClusterUuidIsOneEntryNamedLastCopiedFromFirst) {
    make_target(with_scans(0, false, lsdx_with(registration_element(registration))));
    const std::string twin = "{40000000-0000-4000-8000-000000000001}";
    // Both clusters carry one UUID and fold into a single entry, so the log says one cluster. The
    // name in the log comes from the last element, while the appended element is a copy of the
    // first. The source has no registration element either, which does not stop the merge.
    const ProjectRecord source = make_source(
        "Quelle", with_scans(0, false,
                             lsdx_with(cluster_element(twin, "Erst", " marke=\"erste\"") +
                                       scan_element(scan_uuid(0), twin, "1", {}) +
                                       cluster_element(twin, "Letzt", " marke=\"zweite\""))));

    merge(source);

    const Lines all = lines({registration, twin, scan_uuid(0)});
    EXPECT_NE(std::find(all.begin(), all.end(), "[SOURCE] Cluster: 1, Scans: 1"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "  CLUSTER HINZUGEFÜGT: 'Letzt' UUID={neu-1} parent=" + registration),
              all.end());
    const std::vector<XmlElement> added = appended();
    ASSERT_EQ(added.size(), 2u);
    // The copy is the first element: its own attributes, a new uuid and the registration.
    EXPECT_EQ(attribute_of(added[0], "marke"), "erste");
    EXPECT_EQ(attribute_of(added[0], "name"), "Erst");
    EXPECT_EQ(attribute_of(added[1], "parents"), attribute_of(added[0], "uuid"));
}

TEST_F(Merge, OnlyExactFilePathTextsOfRenamedCopiesAreRewritten) {
    make_target(with_scans(1));
    // Of eleven references two are rewritten: the lsd text 1.lsd and the preview text
    // Previews/1.png. 1.lsd is taken and gets 1, 1.png gets 2; 2.lsd and 2.png are free and keep
    // their names. The others stay because the folder, the letter case, the slash or the type
    // differs, or because the type is absent or the text empty.
    const ProjectRecord source = make_source(
        "Quelle",
        with_scans(
            2, true,
            lsdx_with(registration_element(registration) + cluster_element(cluster, "Cluster") +
                      scan_element(scan_uuid(0), cluster, "1",
                                   {lsd_path("1.lsd"), lsd_path("sub/1.lsd"), lsd_path("2.lsd"),
                                    lsd_path(""), "<FilePath>1.lsd</FilePath>",
                                    preview_path("Previews/1.png"), preview_path("previews/1.png"),
                                    preview_path("Previews\\1.png"), preview_path("Previews/2.png"),
                                    preview_path("1.png"), lsd_path("Previews/1.png")}))));

    merge(source);

    const std::vector<XmlElement> added = appended();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(
        file_path_texts(added[0]),
        names({"1_merged_1.lsd", "sub/1.lsd", "2.lsd", "", "1.lsd", "Previews/1_merged_2.png",
               "previews/1.png", "Previews\\1.png", "Previews/2.png", "1.png", "Previews/1.png"}));
}

TEST_F(Merge, ScansWithoutASourceClusterParentAreWarnedAboutAndTheirFilesStillCopied) {
    make_target(with_scans(0, false));
    // Scan 1 hangs on the registration and scan 2 on another scan. Both parents exist in the
    // source, but neither is a cluster, and that is what counts as known.
    const ProjectRecord source = make_source(
        "Quelle", with_scans(2, false,
                             lsdx_with(registration_element(registration) +
                                       cluster_element(cluster, "Cluster") +
                                       scan_element(scan_uuid(0), registration, "1", {}) +
                                       scan_element(scan_uuid(1), scan_uuid(0), "2", {}))));

    merge(source);

    const Lines all = lines({registration, cluster, scan_uuid(0), scan_uuid(1)});
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "WARNUNG: Scan '1' hat unbekannten Parent: " + registration),
              all.end());
    EXPECT_NE(std::find(all.begin(), all.end(),
                        "WARNUNG: Scan '2' hat unbekannten Parent: " + scan_uuid(0)),
              all.end());
    EXPECT_TRUE(appended().empty());  // the cluster is the target's, and no scan goes
    EXPECT_EQ(sorted_entries(target.pointcloud), names({"1.lsd", "2.lsd", "Ziel.lsdx"}));
}

TEST_F(Merge, EmptySourceElementsStillCopiesTheListedFiles) {
    make_target(with_scans(0));
    ProjectRecord source =
        make_source("Quelle", with_scans(1, true, "<LSDX><Project /><Elements /></LSDX>"));
    source.png_files.push_back("weg.png");  // listed, gone: counted all the same

    merge(source);

    const Lines all = lines();
    EXPECT_NE(std::find(all.begin(), all.end(), "[SOURCE] Cluster: 0, Scans: 0"), all.end());
    EXPECT_EQ(section(all, "--- MERGE ZUSAMMENFASSUNG ---"),
              (Lines{"--- MERGE ZUSAMMENFASSUNG ---", "  Cluster hinzugefügt: 0",
                     "  Cluster wiederverwendet: 0", "  Scans hinzugefügt: 0",
                     "  LSD-Dateien kopiert: 1", "  PNG-Dateien kopiert: 2", separator}));
    EXPECT_TRUE(appended().empty());
    EXPECT_EQ(sorted_entries(target.pointcloud), names({"1.lsd", "Previews", "Ziel.lsdx"}));
    EXPECT_EQ(sorted_entries(*target.preview), names({"1.png"}));
}

TEST_F(Merge, SourcePreviewsIntoATargetWithoutPreviewFolderCopyNoImage) {
    make_target(with_scans(0, false));
    const ProjectRecord source = make_source("Quelle", with_scans(2));

    merge(source);

    const Lines all = lines({registration, cluster, scan_uuid(0), scan_uuid(1)});
    const auto heading = std::find(all.begin(), all.end(), "--- Kopiere PNG-Dateien ---");
    ASSERT_NE(heading, all.end());
    // The empty line and the next heading straight after the PNG heading show that no image was
    // even logged; the summary still counts the two listed.
    EXPECT_EQ(*(heading + 1), "");
    EXPECT_EQ(*(heading + 2), "--- Füge Cluster und Scans hinzu ---");
    EXPECT_NE(std::find(all.begin(), all.end(), "  PNG-Dateien kopiert: 2"), all.end());
    EXPECT_FALSE(testing::exists(target.pointcloud + "/Previews"));
    for (const XmlElement& scan : appended()) {
        EXPECT_TRUE(file_path_texts(scan).back().starts_with("Previews/"));
        EXPECT_EQ(file_path_texts(scan).back().find("_merged_"), std::string::npos);
    }
}

TEST_F(Merge, PreviewFolderGoneSinceTheAnalysisIsCreatedAgain) {
    // The record still names the folder, but start_run finds no images in it, so 1.png is free and
    // keeps its name; the LSD file is renamed as usual.
    make_target(with_scans(1), {"Previews"});
    const ProjectRecord source = make_source("Quelle", with_scans(1));

    merge(source);

    EXPECT_EQ(sorted_entries(*target.preview), names({"1.png"}));
    EXPECT_EQ(file_path_texts(appended().at(0)), names({"1_merged_1.lsd", "Previews/1.png"}));
}

TEST_F(Merge, VanishedListedFileIsSkippedSilentlyButItsRaiseStands) {
    make_target(with_scans(1, false));
    ProjectRecord source = make_source("Quelle", with_scans(2, false));
    source.lsd_files = names({"1.lsd", "2.lsd"});
    // Removed after the analysis. The name is resolved before the copy is tried, so 1.lsd uses up
    // number 1 although nothing is copied, and its reference keeps the old text because no renamed
    // copy was made.
    fs::remove(source.pointcloud + "/1.lsd");

    merge(source);

    EXPECT_EQ(counter, 1u);
    // No empty line parts the LSD and PNG headings, so the section includes the latter.
    EXPECT_EQ(section(lines(), "--- Kopiere LSD-Dateien ---"),
              (Lines{"--- Kopiere LSD-Dateien ---", "  LSD kopiert: 2.lsd",
                     "--- Kopiere PNG-Dateien ---"}));
    EXPECT_EQ(sorted_entries(target.pointcloud), names({"1.lsd", "2.lsd", "Ziel.lsdx"}));
    EXPECT_EQ(file_path_texts(appended().at(0)).front(), "1.lsd");
}

TEST_F(Merge, DotOnlyNameGoesPastANameTakenByAFolderOutsideTheSets) {
    make_target(with_scans(0, false));
    // Written after the set was read, hence the insert by hand. Number 1 is tried and found on
    // disk as a folder that the set does not know, so the copy gets number 2.
    write_file(target.pointcloud + "/.lsd", "alt");
    make_folder(target.pointcloud + "/.lsd_merged_1");
    existing_lsd.insert(".lsd");
    ProjectRecord source = make_source("Quelle", with_scans(0, false));
    write_file(source.pointcloud + "/.lsd", "neu");
    source.lsd_files = names({".lsd"});

    merge(source);

    EXPECT_EQ(read_file(target.pointcloud + "/.lsd_merged_2"), "neu");
    EXPECT_TRUE(fs::is_empty(target.pointcloud + "/.lsd_merged_1"));
    EXPECT_EQ(read_file(target.pointcloud + "/.lsd"), "alt");
    EXPECT_EQ(counter, 2u);
}

// Each case fails one source: message, the last log lines, and nothing copied or appended.
TEST_F(Merge, FailingSourceReportsWhyAndLeavesNothing) {
    struct Case {
        const char* what;
        std::string target_lsdx;
        std::string source_lsdx;
        std::string message;  // the start of the error's message
        Lines last_lines;
    };
    const std::string plain_target = testing::make_lsdx_text({});
    const std::string plain_source = testing::make_lsdx_text({"1"});
    // last_lines is compared with the tail of the log, so each case lists as much of it as
    // matters. The registration with an empty uuid is followed by one with a uuid, yet the source
    // fails: the first registration decides. An empty message marks the XML case, whose error is
    // checked for the file's path instead.
    const Case cases[] = {
        {"source without Elements",
         plain_target,
         "<LSDX><Project /></LSDX>",
         "Keine Elements in Quell-LSDX",
         {"MERGE START: Quelle", separator, "FEHLER: Keine Elements in Quell-LSDX gefunden!"}},
        {"source not XML",
         plain_target,
         "<LSDX><Elements>",
         "",
         {"MERGE START: Quelle", separator}},
        {"target without registration",
         lsdx_with(cluster_element(cluster, "Cluster")),
         plain_source,
         "Keine Registration im Ziel-LSDX",
         {separator, "FEHLER: Keine Registration im Ziel gefunden!"}},
        {"target registration with empty uuid",
         lsdx_with(registration_element("") + registration_element(registration)),
         plain_source,
         "Keine Registration im Ziel-LSDX",
         {"[TARGET] Registration UUID: ", "FEHLER: Keine Registration im Ziel gefunden!"}},
        {"target without Elements",
         "<LSDX><Project /></LSDX>",
         plain_source,
         "Keine Elements in Ziel-LSDX",
         {"MERGE START: Quelle", separator}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir place;
        const std::string root =
            make_project(place.path(), "Ziel", with_scans(1, true, c.target_lsdx));
        target = *analyze_merge_target(root).record;
        // start_run is not used, because one case has a target without Elements whose children
        // could not be counted; the name sets are therefore not filled from disk here.
        target_document = load_lsdx_file(target.lsdx);
        const std::size_t children =
            target_elements() == nullptr ? 0 : target_elements()->children.size();
        session.target_project = target;
        session.log = &log;
        const ProjectRecord source = *analyze_source_project(
            make_project(place.path(), "Quelle", with_scans(1, true, c.source_lsdx)));
        log.open(place / "merge.log");

        try {
            merge(source);
            ADD_FAILURE() << "the source merged";
        } catch (const Error& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
            if (c.message.empty()) {
                EXPECT_NE(std::string(error.what()).find(source.lsdx), std::string::npos)
                    << error.what();
            }
        }
        const Lines all = logged_messages(place / "merge.log");
        // Stops before the subtraction below could reach in front of the first line.
        ASSERT_GE(all.size(), c.last_lines.size());
        EXPECT_EQ(Lines(all.end() - static_cast<std::ptrdiff_t>(c.last_lines.size()), all.end()),
                  c.last_lines);
        EXPECT_EQ(sorted_entries(target.pointcloud), names({"1.lsd", "Previews", "Ziel.lsdx"}));
        EXPECT_EQ(sorted_entries(*target.preview), names({"1.png"}));
        if (target_elements() != nullptr) {
            EXPECT_EQ(target_elements()->children.size(), children);
        }
    }
}

// Tells whether a copy was left under its temporary name, that is, neither renamed nor removed.
bool has_temporary_copy(const std::string& folder) {
    for (const std::string& name : sorted_entries(folder)) {
        if (name.starts_with(merge_copy_temp_prefix)) {
            return true;
        }
    }
    return false;
}

TEST_F(Merge, FailedSourceRemovesItsCopiesWhileNamesAndCounterMoveOn) {
    make_target(with_scans(1));
    ProjectRecord broken = make_source("Kaputt", with_scans(2));
    // A folder listed as if it were a file cannot be copied. It comes last in the list, so the
    // failure strikes when two copies already exist.
    make_folder(broken.pointcloud + "/x.lsd");
    broken.lsd_files = names({"1.lsd", "2.lsd", "x.lsd"});
    const Lines before = sorted_entries(target.pointcloud);

    try {
        merge(broken);
        ADD_FAILURE() << "the source merged";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(broken.pointcloud + "/x.lsd"), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("Ist ein Verzeichnis"), std::string::npos);
    }

    EXPECT_EQ(sorted_entries(target.pointcloud), before);
    EXPECT_TRUE(appended().empty());
    EXPECT_TRUE(session.copies.empty());
    // 1_merged_1.lsd and 2.lsd stay reserved although their copies are gone; x.lsd, whose copy
    // failed, is not among them.
    EXPECT_EQ(existing_lsd, (NameSet{"1.lsd", "1_merged_1.lsd", "2.lsd"}));
    EXPECT_EQ(counter, 1u);
    const Lines all = lines();
    // The copies had not taken their names yet: they went under their temporary ones.
    EXPECT_EQ(Lines(all.end() - 2, all.end()),
              (Lines{"  Kopie entfernt: " + target.pointcloud + "/.trelvane-kopie-1_merged_1.lsd",
                     "  Kopie entfernt: " + target.pointcloud + "/.trelvane-kopie-2.lsd"}));

    // The next source is named as if the failed one had kept its copies.
    ProjectRecord next = make_source("Weiter", with_scans(2, false));
    // 1.lsd goes on to number 2. 2.lsd is not on disk in the target, but the set still holds it,
    // so it becomes 2_merged_3.lsd.
    next.lsd_files = names({"1.lsd", "2.lsd"});
    merge(next);
    EXPECT_EQ(sorted_entries(target.pointcloud),
              names({"1.lsd", "1_merged_2.lsd", "2_merged_3.lsd", "Previews", "Ziel.lsdx"}));
    EXPECT_EQ(session.copies.size(), 2u);
}

TEST(MergeCopy, CopyKeepsBytesModeAndTimesAndNeverGoesOverAnything) {
    const TempDir dir;
    const std::string from = dir / "quelle/1.lsd";
    write_file(from, std::string(300000, 'd'));
    ASSERT_EQ(chmod(from.c_str(), 0640), 0);
    const struct timespec times[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    make_folder(dir / "ziel");

    const OpenFolder source = open_folder(dir / "quelle");
    const OpenFolder target = open_folder(dir / "ziel");
    std::uint64_t reported = 0;
    const std::string copy = dir / "ziel/1.lsd";
    // The callback gets the bytes of each step, not a running total; added up they must equal the
    // file size of 300000.
    copy_file_to_temporary_at(source, "1.lsd", target, ".trelvane-kopie-1.lsd", copy,
                              [&](std::uint64_t bytes) { reported += bytes; });
    // The copy gets its real name in this second step, so an unfinished one is not seen under
    // 1.lsd.
    rename_no_replace_at(target, ".trelvane-kopie-1.lsd", target, "1.lsd");

    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);  // before reading it changes the access time
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_atim.tv_sec, 1600000000);
    EXPECT_EQ(info.st_atim.tv_nsec, 123456789);
    EXPECT_EQ(info.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(read_file(copy), read_file(from));
    EXPECT_EQ(reported, 300000u);

    // A name that appeared meanwhile, as a folder or a file, at the destination or at the
    // temporary name, makes the copy or the renaming fail.
    make_folder(dir / "ziel/2.lsd");
    write_file(dir / "ziel/3.lsd", "alt");
    write_file(dir / "ziel/.trelvane-kopie-4.lsd", "fremd");
    for (const char* name : {"2.lsd", "3.lsd", "4.lsd"}) {
        SCOPED_TRACE(name);
        const std::string temporary = ".trelvane-kopie-" + std::string(name);
        // Shows which step failed. For 2.lsd and 3.lsd the copy succeeds and the renaming fails,
        // so the temporary file is this loop's own to remove. For 4.lsd the copy itself fails
        // because the temporary name is taken, and removing that file would delete something the
        // loop did not make.
        bool copied = false;
        try {
            copy_file_to_temporary_at(source, "1.lsd", target, temporary, target.path_of(name));
            copied = true;
            rename_no_replace_at(target, temporary, target, name);
            ADD_FAILURE() << "copied over an existing entry";
        } catch (const Error& error) {
            if (copied) {
                fs::remove(target.path_of(
                    temporary));  // the caller's part, as the merge does on a failure
            }
            EXPECT_NE(std::string(error.what()).find("Datei existiert bereits"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "ziel/2.lsd"));
    EXPECT_EQ(read_file(dir / "ziel/3.lsd"), "alt");
    EXPECT_EQ(read_file(dir / "ziel/.trelvane-kopie-4.lsd"), "fremd");
    EXPECT_EQ(sorted_entries(dir / "ziel"),
              names({".trelvane-kopie-4.lsd", "1.lsd", "2.lsd", "3.lsd"}));
}

// The target's point-cloud folder on a small file system of its own, so that a full disk is
// real. Mounting needs root; elsewhere the test is skipped.
TEST_F(Merge, FullDiskFailsTheSourceAndRemovesItsPartialAndEarlierCopies) {
    TRELVANE_SKIP_UNLESS_ROOT("mount a small file system");
    const std::string pointcloud = dir / "Ziel/Ziel_PointCloud";
    // The mount comes before anything is written there, because it hides what the folder held.
    make_folder(pointcloud);
    const SmallFileSystem small_disk(pointcloud);
    if (!small_disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here (errno " << small_disk.error()
                     << ")";
    }
    write_file(pointcloud + "/Ziel.lsdx", testing::make_lsdx_text({}));
    target = *analyze_merge_target(dir / "Ziel").record;
    start_run();
    ProjectRecord source = make_source("Quelle", with_scans(0, false));
    // The source lies outside the small file system, so its own size does not fill it. The first
    // copy fits and the second does not, which is why the error has to name 2.lsd.
    write_file(source.pointcloud + "/1.lsd", std::string(100000, 'a'));
    write_file(source.pointcloud + "/2.lsd", std::string(200000, 'b'));
    source.lsd_files = names({"1.lsd", "2.lsd"});

    try {
        merge(source);
        ADD_FAILURE() << "the copies fit";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("Kein Speicherplatz"), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find(pointcloud + "/2.lsd"), std::string::npos);
    }
    // 1.lsd was copied in full and has to go as well, together with the cut-off part of 2.lsd.
    EXPECT_EQ(sorted_entries(pointcloud), names({"Ziel.lsdx"}));
    EXPECT_FALSE(has_temporary_copy(pointcloud));
}

}  // namespace
}  // namespace trelvane
