/*
 * Checks how a cleanup list is read from cluster_cleanup.txt and how its entries are cut out of a
 * cluster name. The loading tests write raw bytes into a fresh folder, call load_from and compare
 * both the resulting list and the exact German message. A missing file yields an empty list and no
 * message, while a read or encoding error yields an error line in place of the count. The last two
 * tests need no files: they pass lists straight to clean_cluster_name and join_strings.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "project/cleanup_list.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::make_folder;
using testing::TempDir;
using testing::write_file;
using Strings = std::vector<std::string>;

struct Loaded {
    Strings entries;
    std::string output;
};

// Starts from a non-empty list: every load replaces the list as a whole.
Loaded load_from(const std::string& folder) {
    Loaded loaded{{"stale"}, {}};
    std::ostringstream out;
    load_cleanup_config(loaded.entries, folder, out);
    loaded.output = out.str();
    return loaded;
}

// The count is that of the entries kept, not of the lines in the file. A hex escape swallows each
// hex digit after it, so a literal that goes on with 0-9 or a-f must be split there; here the "g"
// ends it.
std::string loaded_line(std::size_t count) {
    return "Cleanup-Konfiguration geladen: " + std::to_string(count) + " Eintr\xC3\xA4ge\n";
}

std::string error_line(const std::string& path, const std::string& reason) {
    return "Fehler beim Laden der Cleanup-Konfiguration: Datei kann nicht gelesen werden: " + path +
           " (" + reason + ")\n";
}

TEST(LoadCleanupConfig, ParsesLinesEntriesAndComments) {
    struct Case {
        const char* label;
        std::string bytes;
        Strings expected;
    };
    // In "a\r\n\rb\n\nc" the CR LF is one line end, the lone CR ends an empty line, and "c" counts
    // without a line end. One U+FEFF at the file start is dropped as a BOM. A later one still
    // shields what follows it from trimming and from the comment check before it is dropped
    // itself, so "# x" and "  abc" become entries.
    const Case cases[] = {
        {"plain LF", "_Scan\nScan\n# note\n", {"_Scan", "Scan"}},
        {"BOM and CR LF", "\xEF\xBB\xBF_Scan\r\nScan\r\n# note\r\n", {"_Scan", "Scan"}},
        {"CR only, no final line end", "_Scan\rScan", {"_Scan", "Scan"}},
        {"mixed line ends", "a\r\n\rb\n\nc", {"a", "b", "c"}},
        {"spaces around", "  _Scan  \n", {"_Scan"}},
        {"inner spaces and duplicates kept", "Scan 01\nScan 01\n", {"Scan 01", "Scan 01"}},
        {"indented comment", "   # old\n\t#x\n", {}},
        {"white space only", " \t\v\f\x1C\x1F\xC2\x85\xC2\xA0\xE3\x80\x80\n", {}},
        {"Unicode white space trimmed",
         "\xE1\x9A\x80\xE2\x80\x80x "
         "y\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\n",
         {"x y"}},
        {"zero-width space is no white space", "\xE2\x80\x8Bx\n", {"\xE2\x80\x8Bx"}},
        {"stray U+FEFF before # is no comment", "a\n\xEF\xBB\xBF# x\n", {"a", "# x"}},
        {"stray U+FEFF keeps the spaces after it", "a\n\xEF\xBB\xBF  abc  \n", {"a", "  abc"}},
        {"BOM then stray U+FEFF", "\xEF\xBB\xBF\xEF\xBB\xBF# x\n", {"# x"}},
        {"only U+FEFF", "a\n\xEF\xBB\xBF\xEF\xBB\xBF\n", {"a"}},
        {"non-ASCII entry", "_Geb\xC3\xA4ude\n", {"_Geb\xC3\xA4ude"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir tmp;
        write_file(tmp / "cluster_cleanup.txt", c.bytes);
        const Loaded loaded = load_from(tmp.path());
        EXPECT_EQ(loaded.entries, c.expected);
        EXPECT_EQ(loaded.output, loaded_line(c.expected.size()));
    }
}

// The last line, "#b", has no line end and is still a comment. The expected text is spelled out
// instead of built by loaded_line, so a mistake in that helper shows up here.
TEST(LoadCleanupConfig, OnlyCommentsAndBlankLinesGiveCountZero) {
    const TempDir tmp;
    write_file(tmp / "cluster_cleanup.txt", "# a\n\n   \n#b");
    const Loaded loaded = load_from(tmp.path());
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_EQ(loaded.output, "Cleanup-Konfiguration geladen: 0 Eintr\xC3\xA4ge\n");
}

TEST(LoadCleanupConfig, MissingFileOrBrokenLinkIsSilentlyEmpty) {
    const TempDir tmp;
    Loaded loaded = load_from(tmp.path());
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_EQ(loaded.output, "");

    // Must succeed, or the second load would merely repeat the missing-file case. The link's
    // target is not created, so the name exists but opening it finds nothing.
    ASSERT_EQ(symlink((tmp / "gone").c_str(), (tmp / "cluster_cleanup.txt").c_str()), 0);
    loaded = load_from(tmp.path());
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_EQ(loaded.output, "");
}

TEST(LoadCleanupConfig, InvalidUtf8StopsAndKeepsEarlierEntries) {
    struct Case {
        const char* label;
        std::string bad_line;
    };
    // Each line breaks UTF-8 in another way: C0 AF spells "/" in two bytes, ED A0 80 would be
    // U+D800, F4 90 80 80 would be U+110000, and E2 82 lacks its third byte.
    const Case cases[] = {
        {"stray byte", "\xFF x"},          {"overlong slash", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},     {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"cut-off sequence", "x\xE2\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir tmp;
        const std::string path = tmp / "cluster_cleanup.txt";
        // The bad line is the third because the comment line counts too. "a" before it stays in
        // the list, and "d" after it is not read into it.
        write_file(path, "a\r\n# c\r\n" + c.bad_line + "\r\nd\r\n");
        const Loaded loaded = load_from(tmp.path());
        EXPECT_EQ(loaded.entries, Strings{"a"});
        EXPECT_EQ(loaded.output, error_line(path, "Zeile 3 ist kein g\xC3\xBCltiges UTF-8"));
    }
}

TEST(LoadCleanupConfig, CrLfAcrossReadChunksIsOneLineEnd) {
    // The CR ends the first read of 8192 bytes and its LF starts the next one.
    const TempDir tmp;
    const std::string path = tmp / "cluster_cleanup.txt";
    write_file(path, std::string(8191, 'x') + "\r\n\xFF\n");
    const Loaded loaded = load_from(tmp.path());
    EXPECT_EQ(loaded.entries, Strings{std::string(8191, 'x')});
    EXPECT_EQ(loaded.output, error_line(path, "Zeile 2 ist kein g\xC3\xBCltiges UTF-8"));
}

TEST(LoadCleanupConfig, FolderOfThatNameIsAReadError) {
    const TempDir tmp;
    const std::string path = tmp / "cluster_cleanup.txt";
    make_folder(path);
    const Loaded loaded = load_from(tmp.path());
    // The earlier content of the list is gone even though nothing could be read.
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_EQ(loaded.output, error_line(path, "Ist ein Verzeichnis"));
}

TEST(CleanClusterName, RemovesEntriesInListOrder) {
    struct Case {
        const char* name;
        Strings entries;
        const char* cleaned;
        Strings removed;
    };
    // Entries act one after another on what the earlier ones left. With {"X", "Scan"}, "ScXan"
    // first becomes "Scan" and then empty; the other way round "Scan" finds nothing and is not
    // reported. One entry removes all its occurrences in a single pass from the left, so "aaa"
    // without "aa" leaves "a". "ScScanan" needs "Scan" twice in the list, as text that forms by a
    // removal is not searched again. Case matters and left-over spaces stay.
    const Case cases[] = {
        {"Halle_Scan_Scan", {"_Scan", "Scan"}, "Halle", {"_Scan"}},
        {"ScXan", {"X", "Scan"}, "", {"X", "Scan"}},
        {"ScXan", {"Scan", "X"}, "Scan", {"X"}},
        {"aaa", {"aa"}, "a", {"aa"}},
        {"Halle_Scan", {"scan"}, "Halle_Scan", {}},
        {"Halle _Scan", {"_Scan"}, "Halle ", {"_Scan"}},
        {"A_Scan_ScanB_Scan", {"_Scan"}, "AB", {"_Scan"}},
        {"ScScanan", {"Scan", "Scan"}, "", {"Scan", "Scan"}},
        {"M\xC3\xBCller_alt", {"_alt", "x"}, "M\xC3\xBCller", {"_alt"}},
        {"Halle", {}, "Halle", {}},
        {"", {"a"}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CleanedName result = clean_cluster_name(c.name, c.entries);
        EXPECT_EQ(result.cluster_name, c.cleaned);
        EXPECT_EQ(result.removed_strings, c.removed);
    }
}

TEST(JoinStrings, PutsTheSeparatorBetweenParts) {
    EXPECT_EQ(join_strings({}, ", "), "");
    EXPECT_EQ(join_strings({"_Scan"}, ", "), "_Scan");
    // An empty part keeps its place, so three parts still give two separators.
    EXPECT_EQ(join_strings({"_Scan", "", "Scan"}, ", "), "_Scan, , Scan");
}

}  // namespace
}  // namespace trelvane
