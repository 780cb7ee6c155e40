/*
 * Checks how names with unusual bytes are shown, which names an LSDX can hold, and which names
 * differ only in how an accented letter is encoded. The three tests are independent tables of
 * cases and need no files. Bytes are written as escapes wherever the exact encoding matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "project/name_text.h"

namespace trelvane {
namespace {

// The two functions differ in one point only: display_text lets newline and tab through, while
// display_name escapes them so that a name stays on one line.
TEST(NameText, ControlBytesAndBytesThatAreNoUtf8AreShownEscaped) {
    struct Case {
        std::string bytes;
        std::string text;  // display_text
        std::string name;  // display_name
    };
    // The name with a zero byte states its length, since a plain literal would end there. Some
    // literals are split because a hex escape would swallow a following digit or letter such as
    // the 2 of "2J".
    const Case cases[] = {
        {"Halle 3.1", "Halle 3.1", "Halle 3.1"},
        {"Hälle → Ä€😀", "Hälle → Ä€😀", "Hälle → Ä€😀"},
        {"a\x1b[31mb", "a\\x1b[31mb", "a\\x1b[31mb"},
        {"a\x07\rb\x7f", "a\\x07\\x0db\\x7f", "a\\x07\\x0db\\x7f"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"Zeile 1\nZeile\t2", "Zeile 1\nZeile\t2", "Zeile 1\\x0aZeile\\x092"},
        {"C1 \xc2\x9b"
         "2J \xc2\x85",
         "C1 \\u009b2J \\u0085", "C1 \\u009b2J \\u0085"},
        {"latin1 \xe4 end", "latin1 \\xe4 end", "latin1 \\xe4 end"},
        {"cut \xe2\x82", "cut \\xe2\\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80", "surrogate \\xed\\xa0\\x80"},
        {"too high \xf4\x90\x80\x80", "too high \\xf4\\x90\\x80\\x80",
         "too high \\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display_text(c.bytes), c.text);
        EXPECT_EQ(display_name(c.bytes), c.name);
    }
}

TEST(NameText, LsdxHoldsValidUtf8WithoutControlCharacters) {
    struct Case {
        std::string name;
        bool holds;
    };
    // A decomposed ä is fine. The last two names are well-formed UTF-8 but hold U+FFFE and U+FFFF,
    // which XML does not permit.
    const Case cases[] = {
        {"Halle", true},
        {"Hälle_Ost (2)", true},
        {"Ha\xcc\x88lle", true},
        {"中文 😀", true},
        {"", true},
        {"Ha\x01lle", false},
        {"Ha\tlle", false},
        {"Ha\nlle", false},
        {"Ha\x7flle", false},
        {"Ha\xc2\x85lle", false},
        {"Ha\xfflle", false},
        {"Ha\xe4lle", false},
        {"Ha\xed\xb0\x80lle", false},
        {"Ha\xef\xbf\xbelle", false},
        {"Ha\xef\xbf\xbflle", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(display_name(c.name));
        EXPECT_EQ(lsdx_can_hold_name(c.name), c.holds);
    }
}

TEST(NameText, LatinLettersWithACombiningMarkFoldToOneForm) {
    using Twins = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string name;
        std::vector<std::string> names;
        Twins twins;
    };
    // The same visible word twice: ä as one code point, and as a followed by the combining mark
    // U+0308.
    const std::string nfc = "H\xc3\xa4lle";
    const std::string nfd = "Ha\xcc\x88lle";
    const Case cases[] = {
        {"NFC and NFD", {nfc, "Halle", nfd}, {{nfc, nfd}}},
        {"the same name twice", {nfc, nfc}, {}},
        {"other letters",
         {"\xc3\x89"
          "cole",
          "E\xcc\x81"
          "cole",
          "\xc5\x9e", "S\xcc\xa7"},
         {{"\xc3\x89"
           "cole",
           "E\xcc\x81"
           "cole"},
          {"\xc5\x9e", "S\xcc\xa7"}}},
        {"a different mark", {"\xc3\xa1", "a\xcc\x80"}, {}},
        {"plain names", {"Halle", "halle", "HALLE"}, {}},
        {"three forms of two names",
         {nfc + "_01.lsd", nfd + "_01.lsd", nfc + "_02.lsd"},
         {{nfc + "_01.lsd", nfd + "_01.lsd"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pair keeps the order of the input. Identical names make no pair, and neither do
        // names that differ in case.
        EXPECT_EQ(normalisation_twins(c.names), c.twins);
    }
    EXPECT_EQ(normalisation_key(nfc), nfd);
    EXPECT_EQ(normalisation_key("Stra\xc3\x9f"
                                "e"),
              "Stra\xc3\x9f"
              "e");  // no decomposition
}

}  // namespace
}  // namespace trelvane
