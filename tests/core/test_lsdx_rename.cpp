/*
 * Runs update_lsdx_file on small LSDX texts and compares the saved bytes and the log messages with
 * the expected ones. The text builders produce both the input and the expected result, so a test
 * states only the values that change. The fixture writes the text, opens a new log for the run,
 * updates the file and hands back both results. The cases go from plain renaming through
 * references and names that must stay as they are to a file that cannot be parsed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "project/errors.h"
#include "rename/lsdx_rename.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::logged_messages;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using Messages = std::vector<std::string>;

// Inputs are written in the saved form, so the expected bytes are the input with the
// changed values in place.
std::string lsdx(const std::string& elements) {
    // The comparison is byte for byte, so the quotes, the indentation and the missing newline at
    // the end all count. Each entry in elements has to bring its own indentation and closing
    // newline.
    return "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n<LSDX version=\"4.0\">\n"
           "  <Project name=\"p\" />\n  <Elements>\n" +
           elements + "  </Elements>\n</LSDX>";
}

std::string cluster(const std::string& name) {
    // The name goes in without escaping, so it must not hold characters that XML reserves, such as
    // & or a double quote.
    return "    <Element type=\"cluster\" uuid=\"{c}\" parents=\"{r}\" name=\"" + name + "\" />\n";
}

// The two file texts are passed separately from the name because their numbers may be padded to
// different widths.
std::string scan(const std::string& name, const std::string& lsd, const std::string& preview) {
    return "    <Element type=\"scan\" uuid=\"{s}\" parents=\"{c}\" name=\"" + name +
           "\">\n      <References>\n        <FilePath type=\"lsd\">" + lsd +
           "</FilePath>\n        <FilePath type=\"preview\">" + preview +
           "</FilePath>\n      </References>\n    </Element>\n";
}

RenameParams params(int lsd_width = 2, int png_width = 2) {
    // Filled by position: the new cluster name, the prefix of scans and files, no removed strings,
    // then the digit widths of LSD and PNG names.
    return {"Halle Süd", "P", {}, lsd_width, png_width};
}

struct Rewrite {
    std::string saved;
    Messages messages;
};

// Runs update_lsdx_file on text with a fresh log; several runs may share one folder.
struct RewriteFixture {
    TempDir dir;
    std::string path = dir / "p.lsdx";
    int runs = 0;

    // Replaces whatever an earlier run saved; run_again instead works on the file as the last run
    // left it.
    Rewrite run(const std::string& text, const RenameParams& p) {
        write_file(path, text);
        return run_again(p);
    }
    Rewrite run_again(const RenameParams& p) {
        // The counter gives run1.log, run2.log and so on, so the messages handed back belong to
        // this run alone.
        const std::string log_path = dir / ("run" + std::to_string(++runs) + ".log");
        RunLog log("lsdx_rename_test");
        log.open(log_path);
        update_lsdx_file(path, p, log);
        // The log is still open here, so this relies on its lines having reached the file already.
        return {read_file(path), logged_messages(log_path)};
    }
};

TEST(LsdxRename, ScanReferencesAndClusterFollowTheNewNames) {
    struct Case {
        const char* label;
        int lsd_width;
        int png_width;
        std::string scan_name;
        std::string new_scan;
        std::string new_lsd;
        std::string new_preview;
    };
    // The scan name follows the LSD width, the preview its own: with widths 3 and 2, "7" becomes
    // P_007 and P_007.lsd but Previews/P_07.png. The width is a minimum applied to the number
    // without its leading zeros: at width 2, "007" becomes 07, while "1000" keeps its four digits.
    const Case cases[] = {
        {"both widths 2", 2, 2, "7", "P_07", "P_07.lsd", "Previews/P_07.png"},
        {"lsd width 3, png width 2", 3, 2, "7", "P_007", "P_007.lsd", "Previews/P_07.png"},
        {"leading zeros dropped", 2, 2, "007", "P_07", "P_07.lsd", "Previews/P_07.png"},
        {"more digits than the width", 2, 3, "1000", "P_1000", "P_1000.lsd", "Previews/P_1000.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RewriteFixture f;
        const std::string before = c.scan_name;
        const Rewrite result =
            f.run(lsdx(cluster("Halle Süd_alt") +
                       scan(before, before + ".lsd", "Previews/" + before + ".png")),
                  params(c.lsd_width, c.png_width));
        EXPECT_EQ(result.saved,
                  lsdx(cluster("Halle Süd") + scan(c.new_scan, c.new_lsd, c.new_preview)));
        // The old values appear as they stood in the file, so "007" is logged with its zeros.
        EXPECT_EQ(result.messages,
                  (Messages{"Clustername: 'Halle Süd_alt' → 'Halle Süd'",
                            "Scan-Name: '" + before + "' → '" + c.new_scan + "'",
                            "LSDX FilePath: " + before + ".lsd → " + c.new_lsd,
                            "LSDX FilePath: Previews/" + before + ".png → " + c.new_preview,
                            "LSDX-Datei erfolgreich aktualisiert"}));
    }
}

TEST(LsdxRename, LinesComeByKindInDocumentOrder) {
    RewriteFixture f;
    RenameParams p = params();
    // Neither cluster name holds these strings, yet they are listed after each cluster line. The
    // second begins with a space, which after the separator ", " gives the two spaces in "_alt,
    // x".
    p.removed_strings = {"_alt", " x"};
    const Rewrite result = f.run(lsdx(cluster("A") + scan("2", "2.lsd", "Previews/2.png") +
                                      cluster("B") + scan("10", "10.lsd", "Previews/10.png")),
                                 p);
    EXPECT_EQ(result.saved,
              lsdx(cluster("Halle Süd") + scan("P_02", "P_02.lsd", "Previews/P_02.png") +
                   cluster("Halle Süd") + scan("P_10", "P_10.lsd", "Previews/P_10.png")));
    // The lines are grouped: first both clusters, then both scan names, then the file paths, where
    // each scan's LSD comes before its preview. Scan 2 stays ahead of scan 10 because it stands
    // first in the document.
    EXPECT_EQ(result.messages,
              (Messages{"Clustername: 'A' → 'Halle Süd'", "  Entfernte Strings: _alt,  x",
                        "Clustername: 'B' → 'Halle Süd'", "  Entfernte Strings: _alt,  x",
                        "Scan-Name: '2' → 'P_02'", "Scan-Name: '10' → 'P_10'",
                        "LSDX FilePath: 2.lsd → P_02.lsd",
                        "LSDX FilePath: Previews/2.png → Previews/P_02.png",
                        "LSDX FilePath: 10.lsd → P_10.lsd",
                        "LSDX FilePath: Previews/10.png → Previews/P_10.png",
                        "LSDX-Datei erfolgreich aktualisiert"}));
}

TEST(LsdxRename, SecondRunChangesOnlyTheClusters) {
    RewriteFixture f;
    const Rewrite first =
        f.run(lsdx(cluster("A") + scan("1", "1.lsd", "Previews/1.png")), params());
    // The scan is now called P_01 and its files likewise; these are no longer plain numbers, so
    // they are neither prefixed again nor logged. The cluster name is set regardless of its old
    // value and logged even when both are equal.
    const Rewrite second = f.run_again(params());
    EXPECT_EQ(second.saved, first.saved);
    EXPECT_EQ(second.messages, (Messages{"Clustername: 'Halle Süd' → 'Halle Süd'",
                                         "LSDX-Datei erfolgreich aktualisiert"}));
}

TEST(LsdxRename, ReferencesThatAreNotExactlyNumberedStayUnchanged) {
    struct Case {
        const char* label;
        std::string file_path;  // one FilePath element as written and as saved
    };
    // Each text misses the accepted form, digits plus ".lsd" for type lsd or "Previews/", digits
    // and ".png" for type preview. The two swapped cases show that text and type must fit each
    // other, and the last one that a digit seven from another script does not count as a digit.
    const Case cases[] = {
        {"backslash", R"(<FilePath type="preview">Previews\7.png</FilePath>)"},
        {"lower-case folder", R"(<FilePath type="preview">previews/7.png</FilePath>)"},
        {"upper-case extension", R"(<FilePath type="lsd">7.LSD</FilePath>)"},
        {"another folder", R"(<FilePath type="lsd">sub/7.lsd</FilePath>)"},
        {"already prefixed", R"(<FilePath type="lsd">P_07.lsd</FilePath>)"},
        {"another type", R"(<FilePath type="other">7.lsd</FilePath>)"},
        {"no type", R"(<FilePath>7.lsd</FilePath>)"},
        {"preview text of type lsd", R"(<FilePath type="lsd">Previews/7.png</FilePath>)"},
        {"lsd text of type preview", R"(<FilePath type="preview">7.lsd</FilePath>)"},
        {"preview without digits", R"(<FilePath type="preview">Previews/.png</FilePath>)"},
        {"trailing space", R"(<FilePath type="lsd">7.lsd </FilePath>)"},
        {"empty text", R"(<FilePath type="lsd" />)"},
        {"other script digits", "<FilePath type=\"lsd\">\u0667.lsd</FilePath>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RewriteFixture f;
        // The scan itself keeps a numbered name, so the run does rename something and the
        // reference is left alone on its own account, not because the whole scan was passed over.
        const auto with_reference = [&](const std::string& name) {
            return lsdx("    <Element type=\"scan\" name=\"" + name + "\"><References>" +
                        c.file_path + "</References></Element>\n");
        };
        const Rewrite result = f.run(with_reference("7"), params());
        EXPECT_EQ(result.saved, with_reference("P_07"));
        EXPECT_EQ(result.messages,
                  (Messages{"Scan-Name: '7' → 'P_07'", "LSDX-Datei erfolgreich aktualisiert"}));
    }
}

TEST(LsdxRename, ScansWithoutNumberedNamesAndNamelessClusters) {
    RewriteFixture f;
    // The first three scans have no name, an empty one and one that is not all digits. The last
    // two entries do have numbered names, but one has its type in the wrong case and the other is
    // not an Element.
    const std::string elements_before =
        "    <Element type=\"cluster\" uuid=\"{c}\" />\n"
        "    <Element type=\"scan\" uuid=\"{a}\" />\n"
        "    <Element type=\"scan\" name=\"\" />\n"
        "    <Element type=\"scan\" name=\"12a\" />\n"
        "    <Element type=\"Scan\" name=\"3\" />\n"
        "    <Other type=\"scan\" name=\"4\" />\n";
    const Rewrite result = f.run(lsdx(elements_before), params());
    // The missing name is added last; the scans keep what they had, the absent name included.
    std::string elements_after = elements_before;
    // Replaces the text up to the first newline, which is just the cluster's line; the other
    // entries are expected back byte for byte.
    elements_after.replace(0, elements_after.find('\n'),
                           "    <Element type=\"cluster\" uuid=\"{c}\" name=\"Halle Süd\" />");
    EXPECT_EQ(result.saved, lsdx(elements_after));
    // A missing name is logged like an empty one, as ''.
    EXPECT_EQ(result.messages,
              (Messages{"Clustername: '' → 'Halle Süd'", "LSDX-Datei erfolgreich aktualisiert"}));
}

TEST(LsdxRename, NestedElementsAreFoundAndNoClustersGiveNoClusterLines) {
    RewriteFixture f;
    // The scan sits inside a Group and its FilePath below a Deeper element instead of References,
    // so both must be found by searching at depth, not along a fixed path.
    const auto nested = [](const std::string& name, const std::string& lsd) {
        return lsdx("    <Group><Element type=\"scan\" name=\"" + name +
                    "\"><Deeper><FilePath type=\"lsd\">" + lsd +
                    "</FilePath></Deeper></Element></Group>\n");
    };
    const Rewrite result = f.run(nested("3", "3.lsd"), params(3, 3));
    EXPECT_EQ(result.saved, nested("P_003", "P_003.lsd"));
    EXPECT_EQ(result.messages,
              (Messages{"Scan-Name: '3' → 'P_003'", "LSDX FilePath: 3.lsd → P_003.lsd",
                        "LSDX-Datei erfolgreich aktualisiert"}));
}

TEST(LsdxRename, MalformedFileFailsUnchangedWithoutLogLines) {
    RewriteFixture f;
    // The scan element is never closed, so the end tag of Elements does not match and parsing
    // fails.
    const std::string broken = "<LSDX><Elements><Element type=\"scan\" name=\"1\"></Elements>";
    write_file(f.path, broken);
    const std::string log_path = f.dir / "broken.log";
    RunLog log("lsdx_rename_test");
    log.open(log_path);
    // Called directly instead of through the fixture's run, which would throw before handing back
    // the file and the log.
    EXPECT_THROW(update_lsdx_file(f.path, params(), log), Error);
    EXPECT_EQ(read_file(f.path), broken);
    // Opening the log writes nothing by itself, so an empty file shows that neither a rename nor
    // the closing success line was logged.
    EXPECT_EQ(read_file(log_path), "");
}

}  // namespace
}  // namespace trelvane
