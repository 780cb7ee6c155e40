/*
 * Checks how scan numbers are recognized, ordered and padded to a common width, first for file
 * names and then for the scan names inside an LSDX file. The file mapping derives the width from
 * the largest number it finds, whereas the LSDX mapping is told the width by its caller. Both
 * treat numbers as digit strings of any length and ignore names that are not plain digits. The
 * mapping cases are table driven, and the comparison and padding underneath have tests of their
 * own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "rename/scan_numbering.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::TempDir;
using testing::write_file;

// One call of get_file_mapping with its expected pairs, in ascending order of value. The expected
// width is 2, or 3 as soon as the largest number reaches 100. It is a minimum, so 1000 at width 3
// still prints all four digits.
struct MappingCase {
    const char* label;
    std::vector<std::string> files;
    const char* extension;
    std::vector<std::pair<std::string, std::string>> expected;
    int width;
};

// Too long for a 64-bit integer. Both strings stand above the table because its entries read them,
// and globals of one source file that are initialized at run time are set up in order of
// definition.
const std::string thirty_digits = "123456789012345678901234567890";
// One digit shorter than thirty_digits but made of nines, so comparing as text would wrongly put
// it last.
const std::string twenty_nine_nines = std::string(29, '9');

// Zeros in front are dropped before padding: 00099.lsd alone gives width 2 and P_99.lsd, but next
// to 0100.lsd the largest value is 100, the width is 3 and the same file becomes P_099.lsd.
const MappingCase mapping_cases[] = {
    {"numeric order, not text order",
     {"10.lsd", "2.lsd", "1.lsd"},
     "lsd",
     {{"1.lsd", "P_01.lsd"}, {"2.lsd", "P_02.lsd"}, {"10.lsd", "P_10.lsd"}},
     2},
    {"largest 99 keeps width 2",
     {"99.lsd", "5.lsd"},
     "lsd",
     {{"5.lsd", "P_05.lsd"}, {"99.lsd", "P_99.lsd"}},
     2},
    {"largest 100 gives width 3",
     {"100.lsd", "5.lsd"},
     "lsd",
     {{"5.lsd", "P_005.lsd"}, {"100.lsd", "P_100.lsd"}},
     3},
    {"1000 stays width 3 and keeps its digits",
     {"1000.lsd", "5.lsd"},
     "lsd",
     {{"5.lsd", "P_005.lsd"}, {"1000.lsd", "P_1000.lsd"}},
     3},
    {"leading zeros carry no meaning",
     {"007.lsd", "0.lsd"},
     "lsd",
     {{"0.lsd", "P_00.lsd"}, {"007.lsd", "P_07.lsd"}},
     2},
    {"leading zeros do not raise the width", {"00099.lsd"}, "lsd", {{"00099.lsd", "P_99.lsd"}}, 2},
    {"width follows the value, not the digit count",
     {"0100.lsd", "00099.lsd"},
     "lsd",
     {{"00099.lsd", "P_099.lsd"}, {"0100.lsd", "P_100.lsd"}},
     3},
    {"non-numbered names are ignored and do not raise the width",
     {"P_01.lsd", "1a.lsd", "1.LSD", "12.lsd.bak", "-1.lsd", ".lsd", "150.png", " 3.lsd", "3.lsd"},
     "lsd",
     {{"3.lsd", "P_03.lsd"}},
     2},
    {"empty list", {}, "lsd", {}, 2},
    {"no numbered names", {"a.lsd", "P_100.lsd"}, "lsd", {}, 2},
    {"equal numbers share one new name, in given order",
     {"1.lsd", "01.lsd"},
     "lsd",
     {{"1.lsd", "P_01.lsd"}, {"01.lsd", "P_01.lsd"}},
     2},
    {"equal numbers keep given order, reversed",
     {"01.lsd", "1.lsd"},
     "lsd",
     {{"01.lsd", "P_01.lsd"}, {"1.lsd", "P_01.lsd"}},
     2},
    {"numbers beyond machine integers sort and print by value",
     {thirty_digits + ".lsd", "2.lsd", twenty_nine_nines + ".lsd"},
     "lsd",
     {{"2.lsd", "P_002.lsd"},
      {twenty_nine_nines + ".lsd", "P_" + twenty_nine_nines + ".lsd"},
      {thirty_digits + ".lsd", "P_" + thirty_digits + ".lsd"}},
     3},
    {"numbers alike in their first digits sort by the rest, equal ones in given order",
     {"123456789.lsd", "0123456781.lsd", "123456785.lsd", "000123456789.lsd", "12345678.lsd"},
     "lsd",
     {{"12345678.lsd", "P_12345678.lsd"},
      {"0123456781.lsd", "P_123456781.lsd"},
      {"123456785.lsd", "P_123456785.lsd"},
      {"123456789.lsd", "P_123456789.lsd"},
      {"000123456789.lsd", "P_123456789.lsd"}},
     3},
    {"digits of other scripts are not scan numbers",
     {"\u0661.lsd", "\uff15.lsd", "\u00b2.lsd", "\u0967\u0966.lsd"},
     "lsd",
     {},
     2},
    {"png extension",
     {"4.png", "3.png", "3.lsd"},
     "png",
     {{"3.png", "P_03.png"}, {"4.png", "P_04.png"}},
     2},
};

TEST(FileMapping, MapsNumberedNamesInScanOrderAtTheWidth) {
    for (const MappingCase& c : mapping_cases) {
        SCOPED_TRACE(c.label);
        const FileMapping mapping = get_file_mapping(c.files, c.extension, "P");
        std::vector<std::pair<std::string, std::string>> got;
        for (const FileRename& entry : mapping.entries) {
            got.emplace_back(entry.old_name, entry.new_name);
        }
        // Compares the order as well as the pairs, which is how the cases with equal numbers prove
        // that the given order is kept.
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(mapping.width, c.width);
    }
}

TEST(FileMapping, PrefixIsTakenAsGiven) {
    const FileMapping mapping = get_file_mapping({"1.lsd"}, "lsd", "Halle Süd 3.1");
    // ASSERT, because the next line reads the first entry.
    ASSERT_EQ(mapping.entries.size(), 1u);
    EXPECT_EQ(mapping.entries[0].new_name, "Halle Süd 3.1_01.lsd");
}

// Zeros in front must not count, and length decides only after they are gone: "0010" is 10 and so
// greater than "9". The last case has 20 and 21 digits, where a conversion to a 64-bit integer
// would overflow.
TEST(ScanNumbers, CompareByValueWhateverTheLength) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"007", "7", std::strong_ordering::equal},
        {"0", "000", std::strong_ordering::equal},
        {"9", "10", std::strong_ordering::less},
        {"0010", "9", std::strong_ordering::greater},
        {"123456789012345678901234567891", "123456789012345678901234567890",
         std::strong_ordering::greater},
        {"99999999999999999999", "100000000000000000000", std::strong_ordering::less},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_scan_numbers(c.a, c.b), c.expected);
    }
}

// Zeros in front are removed first and then added back up to the width: "0042" becomes 42 and then
// "042". Zero keeps at least one digit, and a number longer than the width is never cut.
TEST(ScanNumbers, NumberAtWidth) {
    EXPECT_EQ(number_at_width("0", 2), "00");
    EXPECT_EQ(number_at_width("000", 3), "000");
    EXPECT_EQ(number_at_width("0042", 3), "042");
    EXPECT_EQ(number_at_width("12345", 2), "12345");
}

// The elements are pasted in unescaped, so the caller has to pass well-formed XML.
std::string lsdx_with_elements(const std::string& elements) {
    return "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n"
           "<LSDX version=\"4.0\"><Project /><Elements>" +
           elements + "</Elements></LSDX>";
}

TEST(ScanNameMapping, NumberedScansAtAnyDepthInDocumentOrder) {
    TempDir dir;
    const std::string lsdx = dir / "p.lsdx";
    // Only 10, 007 and 2 qualify. The tag has to be Element, the type exactly "scan" in lower
    // case, and the name nothing but the digits 0 to 9; the nesting inside Group does not matter.
    write_file(lsdx, lsdx_with_elements(R"(<Element type="cluster" name="7" />)"
                                        R"(<Element type="scan" name="10" />)"
                                        R"(<Element type="scan" />)"
                                        R"(<Element type="scan" name="" />)"
                                        R"(<Element type="scan" name="12a" />)"
                                        R"(<Element type="scan" name="P_03" />)"
                                        R"(<Element type="scan" name="&#x661;" />)"
                                        R"(<Element type="Scan" name="4" />)"
                                        R"(<Other type="scan" name="5" />)"
                                        R"(<Element type="cluster"><Group>)"
                                        R"(<Element type="scan" name="007" /></Group></Element>)"
                                        R"(<Element type="scan" name="2" />)"));
    std::ostringstream out;
    const ScanNameMapping pairs = get_scan_name_mappings(lsdx, 2, "P", out);
    // Pairs follow the document and are not sorted by number, and the old name keeps its zeros
    // because it has to match the attribute as written.
    const ScanNameMapping expected = {{"10", "P_10"}, {"007", "P_07"}, {"2", "P_02"}};
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(out.str(), "");

    // The width is taken as passed and not worked out from the names, so the same file gives P_010
    // here and P_10 above.
    const ScanNameMapping wide = get_scan_name_mappings(lsdx, 3, "P", out);
    const ScanNameMapping expected_wide = {{"10", "P_010"}, {"007", "P_007"}, {"2", "P_002"}};
    EXPECT_EQ(wide, expected_wide);
}

TEST(ScanNameMapping, UnreadableFileGivesNoPairsAndOneLine) {
    TempDir dir;
    // The open elements are never closed, so the file exists but does not parse; the second path
    // covers a file that does not exist.
    write_file(dir / "broken.lsdx", "<LSDX><Elements><Element type=\"scan\" name=\"1\">");
    for (const std::string& path : {dir / "broken.lsdx", dir / "missing.lsdx"}) {
        SCOPED_TRACE(path);
        std::ostringstream out;
        EXPECT_TRUE(get_scan_name_mappings(path, 2, "P", out).empty());
        const std::string line = out.str();
        EXPECT_TRUE(line.starts_with("Fehler beim Lesen der Scan-Namen: ")) << line;
        // The line has to be longer than its fixed beginning plus the line break, so some reason
        // must follow the colon.
        EXPECT_GT(line.size(), std::string("Fehler beim Lesen der Scan-Namen: \n").size());
        // A reason spanning several lines would break the promise of one line per unreadable file.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        EXPECT_TRUE(line.ends_with('\n'));
    }
}

}  // namespace
}  // namespace trelvane
