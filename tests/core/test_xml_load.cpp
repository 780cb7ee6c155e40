/*
 * Feeds well-formed, broken and oversized XML to the loader and checks the German error text, the
 * element tree or the bytes written when the tree is saved again. Cases that concern the file
 * itself go through load_lsdx_file in a temporary folder, while the others parse bytes in memory.
 * Most tests are tables: each row gives an input and the part of the message, with its line and
 * column, that must appear. Accepted input is compared after one load and save, so a single string
 * comparison covers decoding, entity expansion, defaults and escaping together.
 */
#include <expat.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "project/xml_fault_texts.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::TempDir;
using testing::write_file;

// Catches only the project's Error. Any other exception leaves the helper and fails the test, so a
// loader that let a library exception through would be noticed.
std::string load_error(const std::string& path) {
    try {
        load_lsdx_file(path);
    } catch (const Error& e) {
        return e.what();
    }
    // A load that wrongly succeeds yields this text, which matches none of the expected messages
    // and so shows up in the failure output.
    return "no error";
}

// Same as load_error but without a file: "/p/x.lsdx" is only the name that the message has to
// repeat.
std::string parse_error(const std::string& bytes) {
    try {
        parse_lsdx(bytes, "/p/x.lsdx");
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// The saved form begins with these two lines whatever declaration or DOCTYPE the input had, so
// expectations are written as header plus root element.
const std::string header = "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n";

std::string resaved(const std::string& bytes) {
    return serialize_lsdx(parse_lsdx(bytes, "/p/x.lsdx"));
}

// UTF-16 of text whose characters are all below U+0100, with a byte-order mark.
std::string utf16(const std::string& latin1, bool big_endian = false) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : latin1) {
        // The two-character list keeps the zero byte, where a C string would end at it. For \xE4
        // the little-endian pair is E4 00 and the big-endian pair 00 E4.
        out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

// Under 1 KB of text that expands enormously: lol0 is three bytes and each of the nine levels
// repeats the one below ten times, so &lol9; stands for 10^9 copies, or 3 GB.
std::string entity_bomb() {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        text += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            text += "&lol" + std::to_string(level - 1) + ";";
        }
        text += "\">\n";
    }
    return text + "]>\n<lolz>&lol9;</lolz>";
}

// The opposite of the bomb: the result is a single "x", but reaching it takes one nested expansion
// per link. entity_chain(2) declares e0 as &e1;, e1 as &e2; and e2 as "x", so there are length + 1
// declarations, and a limit on the expanded size alone would not stop it.
std::string entity_chain(int length) {
    std::string text = "<!DOCTYPE r [\n";
    for (int i = 0; i < length; ++i) {
        text += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i + 1) + ";\">\n";
    }
    return text + "<!ENTITY e" + std::to_string(length) + " \"x\">\n]>\n<r>&e0;</r>";
}

TEST(XmlLoad, MalformedFilesFailWithFileLineColumnAndFault) {
    TempDir dir;
    // The external entity case points at this file. Its word must not turn up in the message,
    // which would show that the entity had been read.
    write_file(dir / "secret.txt", "geheim");
    struct Case {
        const char* name;
        std::string content;
        std::string position_and_fault;
    };
    // Lines and columns count from 1. In "<a>\xC3(</a>" the broken byte is the fourth, hence
    // Spalte 4. A mismatched end tag is reported at its name, behind "</", hence Spalte 3. Rows
    // without a position check the fault text alone.
    const Case cases[] = {
        {"empty file", "", "Zeile 1, Spalte 1: kein Element gefunden"},
        {"not XML", "Scanliste 1, 2, 3", "Zeile 1, Spalte 1: Syntaxfehler"},
        {"unclosed tag", "<LSDX>\n  <Elements>\n</LSDX>",
         "Zeile 3, Spalte 3: End-Tag passt nicht zum Start-Tag"},
        {"bad entity", "<a>\n  &bogus;</a>", "Zeile 2, Spalte 3: nicht definierte Entität"},
        {"external entity",
         "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + (dir / "secret.txt") + "\">]>\n<a>&x;</a>",
         "Zeile 2, Spalte 4: externe Entitäten werden nicht geladen"},
        {"undeclared entity behind an external DTD", "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a>&x;</a>",
         "Zeile 2, Spalte 4: nicht deklarierte Entität „x“"},
        {"entity bomb", entity_bomb(),
         "Entitäten vervielfachen den Inhalt über die erlaubte Grenze"},
        {"entity chain deep enough to exhaust the stack", entity_chain(5000),
         "zu viele Entitätsdeklarationen"},
        {"unknown multi-byte encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>",
         "nicht unterstützte Zeichenkodierung „Shift_JIS“"},
        {"invalid UTF-8", "<a>\xC3(</a>", "Zeile 1, Spalte 4: nicht wohlgeformt"},
        {"second root", "<a/>\n<b/>", "Zeile 2, Spalte 1: Inhalt nach dem Wurzelelement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "p.lsdx";
        write_file(path, c.content);
        const std::string message = load_error(path);
        // rfind with position 0 can match only at the start, so this tests a prefix: the message
        // opens with the file's path and goes on to a line number.
        EXPECT_EQ(message.rfind("LSDX-Datei ist kein gültiges XML: " + path + " (Zeile ", 0), 0u)
            << message;
        EXPECT_NE(message.find(c.position_and_fault), std::string::npos) << message;
        EXPECT_EQ(message.find("geheim"), std::string::npos);
        // Counting the scans of a file that cannot be parsed gives 0 and does not throw.
        EXPECT_EQ(count_lsdx_scans(path), 0u);
    }
}

TEST(XmlLoad, UnreadableFilesFailNamingTheFile) {
    TempDir dir;
    // On Linux a folder can be opened for reading and only read() fails, with EISDIR, which is a
    // different failure from the missing file's ENOENT.
    testing::make_folder(dir / "folder.lsdx");
    EXPECT_EQ(load_error(dir / "missing.lsdx"),
              "Datei kann nicht gelesen werden: " + (dir / "missing.lsdx") +
                  " (Datei oder Verzeichnis nicht gefunden)");
    EXPECT_EQ(
        load_error(dir / "folder.lsdx"),
        "Datei kann nicht gelesen werden: " + (dir / "folder.lsdx") + " (Ist ein Verzeichnis)");
    EXPECT_EQ(count_lsdx_scans(dir / "missing.lsdx"), 0u);
}

// Text is what stands before an element's first child, and a tail is what follows its end tag up
// to the next tag. Where nothing stands the value is nullopt, not an empty string: <b> is followed
// directly by <c/> and so has no tail, while <c/> has the line end before </a>.
TEST(XmlLoad, TextAndTailsAreKeptAsRead) {
    const XmlElement root = parse_lsdx("<a>\n  <b>x</b><c/>\n</a>", "/p/x.lsdx").root;
    EXPECT_EQ(root.text, "\n  ");
    EXPECT_EQ(root.tail, std::nullopt);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].text, "x");
    EXPECT_EQ(root.children[0].tail, std::nullopt);
    EXPECT_EQ(root.children[1].text, std::nullopt);
    EXPECT_EQ(root.children[1].tail, "\n");
}

TEST(XmlLoad, ScansAreFoundAtAnyDepthButMergerSeesOnlyDirectEntries) {
    TempDir dir;
    std::string text = testing::make_lsdx_text({"1", "2"});
    const std::string nested =
        "<Element type=\"cluster\" uuid=\"{c}\" name=\"Sub\"><Element type=\"scan\" name=\"9\">"
        "<References><FilePath type=\"lsd\">9.lsd</FilePath></References></Element></Element>";
    // Placed before the closing tag, the cluster becomes the last entry of Elements. Scan "9" is
    // then last in document order, which the index 2 below relies on.
    text.insert(text.find("  </Elements>"), nested);
    write_file(dir / "p.lsdx", text);
    EXPECT_EQ(count_lsdx_scans(dir / "p.lsdx"), 3u);

    LsdxDocument document = load_lsdx_file(dir / "p.lsdx");
    const auto scans = find_elements_of_type(document.root, type_scan);
    ASSERT_EQ(scans.size(), 3u);
    EXPECT_EQ(*scans[2]->attribute("name"), "9");
    EXPECT_EQ(find_elements_of_type(document.root, type_cluster).size(), 2u);
    EXPECT_EQ(find_descendants(document.root, "FilePath").size(), 5u);
    // The search covers what lies below the starting element and leaves out that element itself.
    EXPECT_TRUE(find_descendants(document.root, "LSDX").empty());

    XmlElement* elements = first_child(document.root, "Elements");
    ASSERT_NE(elements, nullptr);
    // Scan "9" sits inside the cluster, so it is missing here although find_elements_of_type
    // returned it.
    EXPECT_EQ(child_elements_of_type(*elements, type_scan).size(), 2u);
    EXPECT_EQ(first_child(document.root, "FilePath"), nullptr);
}

// With one stack frame per level, 100000 levels would overflow a usual stack. Loading, copying,
// saving, searching and destroying a tree therefore all have to work without recursion over its
// depth.
TEST(XmlLoad, DeepNestingLoadsSavesCopiesAndDestroys) {
    constexpr int depth = 100000;
    std::string body;
    for (int i = 0; i < depth; ++i) {
        body += "<d>";
    }
    body += "x";
    for (int i = 0; i < depth; ++i) {
        body += "</d>";
    }
    // Held by pointer so that the original can be destroyed at a chosen moment, before the copy is
    // saved. The copy must not depend on it.
    auto document = std::make_unique<LsdxDocument>(parse_lsdx(body, "/p/deep.lsdx"));
    int levels = 1;
    for (const XmlElement* e = &document->root; !e->children.empty(); e = &e->children[0]) {
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    const auto copy = std::make_unique<LsdxDocument>(*document);
    document.reset();
    EXPECT_EQ(serialize_lsdx(*copy),
              "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n" + body);
    EXPECT_EQ(find_descendants(copy->root, "d").size(), std::size_t{depth - 1});
}

// Each byte of a single-byte or UTF-16 document as a name character: what loads must save to
// bytes that load again and save the same.
TEST(XmlLoad, EveryNameThatLoadsSavesToALoadableFile) {
    int refused = 0;
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const std::string c(1, static_cast<char>(byte));
        const std::string inputs[] = {
            "<?xml version='1.0' encoding='ISO-8859-1'?><" + c + " x" + c + "='1'/>",
            "<?xml version='1.0' encoding='ISO-8859-1'?><a" + c + "/>",
            "<?xml version='1.0' encoding='windows-1252'?><a" + c + "/>",
            utf16("<a" + c + " b" + c + "='1'/>"),
        };
        for (const std::string& input : inputs) {
            SCOPED_TRACE(input);
            std::string saved;
            try {
                saved = resaved(input);
            } catch (const Error& e) {
                // Adds 1 only for the refusal of a name character. An input refused for another
                // reason is skipped uncounted.
                refused +=
                    std::string(e.what()).find("kein gültiges Namenszeichen") != std::string::npos;
                continue;
            }
            // Two demands in one: loading the saved bytes must not throw, and saving them again
            // must change nothing.
            ASSERT_NO_THROW(EXPECT_EQ(resaved(saved), saved));
        }
    }
    // Without this the test would also pass if no name were ever refused and the catch branch
    // never ran.
    EXPECT_GT(refused, 0);
}

TEST(XmlLoad, NameCharactersThatUtf8RefusesAreNamedWithTheirPosition) {
    struct Case {
        const char* name;
        std::string input;
        std::string position_and_fault;
    };
    // Columns count characters, not bytes, as the UTF-16 row shows. In the second row CR LF is one
    // line end, and the same character inside the value at column 6 is legal, so the position has
    // to be that of the name, column 10.
    const Case cases[] = {
        {"element name, ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a\xB5/>",
         "Zeile 1, Spalte 46: Zeichen „µ“ (U+00B5) im Namen „aµ“ ist in UTF-8 kein gültiges "
         "Namenszeichen"},
        {"attribute name behind a value with the same character",
         "<?xml version='1.0' encoding='ISO-8859-1'?>\n<a\r\n  x=\"\xBA\" y\xBA='1'/>",
         "Zeile 3, Spalte 10: Zeichen „º“ (U+00BA) im Namen „yº“"},
        {"UTF-16", utf16("<r>\n <\xAA/></r>"), "Zeile 2, Spalte 3: Zeichen „ª“ (U+00AA)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(parse_error(c.input).find(c.position_and_fault), std::string::npos)
            << parse_error(c.input);
    }
    // Names UTF-8 takes stay as they are.
    EXPECT_EQ(resaved("<?xml version='1.0' encoding='ISO-8859-1'?><Stra\xDF"
                      "e a\xB7"
                      "b='1'/>"),
              header + "<Straße a·b=\"1\" />");
}

// Once a document has an external DTD or a parameter-entity reference, XML no longer makes an
// undeclared entity a well-formedness error, and Expat drops it silently from attribute values.
// "Halle &hall;" would load as "Halle " and lose its text when saved, so the loader has to refuse
// it.
TEST(XmlLoad, UndeclaredEntitiesInAttributeValuesAreRefused) {
    struct Case {
        const char* name;
        std::string input;
        std::string position_and_fault;
    };
    const std::string undeclared = "nicht deklarierte Entität „hall“";
    // For a value in a tag the position is that of the tag, and for a declared default that of its
    // opening quote. In the second row u is declared, but behind %p;, which is not read, so the
    // declaration does not count. In the entity that holds an element, &#38; becomes "&" at the
    // declaration, and &hall; only turns into a reference when the entity is used.
    const Case cases[] = {
        {"behind an external DTD",
         "<!DOCTYPE LSDX SYSTEM \"lsdx.dtd\">\n<LSDX name=\"Halle &hall;\"/>",
         "Zeile 2, Spalte 1: " + undeclared},
        {"after a parameter-entity reference",
         "<!DOCTYPE LSDX [<!ENTITY % p \"x\"> %p; <!ENTITY u \"Halle\">]><LSDX a=\"&u;\"/>",
         "Zeile 1, Spalte 60: nicht deklarierte Entität „u“"},
        {"inside a declared entity",
         "<!DOCTYPE LSDX SYSTEM \"x\" [<!ENTITY u \"Halle &hall;\">]>\n<LSDX a='&u;'/>",
         "Zeile 2, Spalte 1: " + undeclared},
        {"in an element from an entity",
         "<!DOCTYPE LSDX SYSTEM \"x\" [<!ENTITY e \"<b x='&#38;hall;'/>\">]><LSDX>&e;</LSDX>",
         undeclared},
        {"in a declared default",
         "<!DOCTYPE LSDX SYSTEM \"x\" [<!ATTLIST LSDX n CDATA \"&hall;\">]>",
         "Zeile 1, Spalte 51: " + undeclared},
        {"in a declared default, UTF-16",
         utf16("<!DOCTYPE LSDX SYSTEM 'x' [<!ATTLIST LSDX n CDATA '&hall;'>]><LSDX/>"), undeclared},
        {"in element text", "<!DOCTYPE LSDX SYSTEM \"x\">\n<LSDX>&hall;</LSDX>",
         "Zeile 2, Spalte 7: " + undeclared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(parse_error(c.input).find(c.position_and_fault), std::string::npos)
            << parse_error(c.input);
    }
    // The counterpart that must load despite the external DTD: in an attribute value &#38;hall;
    // and &amp;hall; are the plain characters "&hall;", not a reference. The default for d is
    // added behind the attributes written in the tag.
    EXPECT_EQ(
        resaved("<!DOCTYPE LSDX SYSTEM \"x\" [<!ENTITY u \"Halle\">\n"
                "<!ATTLIST LSDX d CDATA \"&u; &#38;hall;\">]><LSDX a=\"&u; &amp;hall; &#65;\"/>"),
        header + "<LSDX a=\"Halle &amp;hall; A\" d=\"Halle &amp;hall;\" />");
}

// A 2 KB file whose DTD gives every element a default of 7 MB would need 2.4 GB.
TEST(XmlLoad, AttributeDefaultsCannotFillTheMemory) {
    std::string huge_default = "<!DOCTYPE r [\n<!ENTITY a0 \"" + std::string(100, 'x') + "\">\n";
    for (int level = 1; level <= 4; ++level) {
        huge_default += "<!ENTITY a" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            huge_default += "&a" + std::to_string(level - 1) + ";";
        }
        huge_default += "\">\n";
    }
    huge_default += "<!ATTLIST e big CDATA \"&a4;&a4;&a4;&a4;&a4;&a4;&a4;\">\n]>\n<r>";
    for (int i = 0; i < 350; ++i) {
        huge_default += "<e/>";
    }
    huge_default += "</r>";
    EXPECT_NE(parse_error(huge_default)
                  .find("Zeile 7, Spalte 23: Vorgabewert des Attributs „big“ ist länger als "
                        "1024 Bytes"),
              std::string::npos)
        << parse_error(huge_default);

    // Each default of 1000 bytes stays under the limit of 1024 for one value, but 17000 elements
    // add up to 17000000 bytes, just over the 16777216 of 16 MiB.
    std::string many_defaults =
        "<!DOCTYPE r [<!ATTLIST e k CDATA \"" + std::string(1000, 'k') + "\">]>\n<r>";
    for (int i = 0; i < 17000; ++i) {
        many_defaults += "<e/>";
    }
    EXPECT_NE(parse_error(many_defaults + "</r>")
                  .find("Vorgabewerte von Attributen ergeben zusammen mehr als 16 MiB"),
              std::string::npos);
    // Small defaults still work, and a value written in the tag takes precedence over the default.
    EXPECT_EQ(resaved("<!DOCTYPE r [<!ATTLIST e k CDATA 'v'>]><r><e/><e k='w'/></r>"),
              header + "<r><e k=\"v\" /><e k=\"w\" /></r>");
}

TEST(XmlLoad, EveryExpatFaultHasAGermanText) {
    // Code 0 means no error and has no text, so the walk starts at 1 and ends at the first code
    // for which Expat returns null.
    int code = 1;
    for (; XML_ErrorString(static_cast<XML_Error>(code)) != nullptr; ++code) {
        const std::string english = XML_ErrorString(static_cast<XML_Error>(code));
        const std::string german = german_xml_fault(code);
        SCOPED_TRACE(english);
        EXPECT_EQ(german.find(english), std::string::npos);
        // A text that merely gives the error number does not count as a translation.
        EXPECT_EQ(german.rfind("XML-Fehler Nummer", 0), std::string::npos) << german;
    }
    // An early null would end the loop and leave the codes behind it unchecked.
    EXPECT_GE(code, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
    // The entity opens <a> without closing it. The error is placed at the reference, column 42,
    // not at the declaration.
    EXPECT_EQ(parse_error("<!DOCTYPE LSDX [<!ENTITY e \"<a>\">]><LSDX>&e;</a></LSDX>"),
              "LSDX-Datei ist kein gültiges XML: /p/x.lsdx (Zeile 1, Spalte 42: Entität endet "
              "nicht auf derselben Elementebene, auf der sie beginnt)");
}

// glibc holds a base letter of these encodings back in case a combining mark follows.
TEST(XmlLoad, SingleByteEncodingsWithCombiningMarksLoad) {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {"windows-1255", "a\xE0\xCC", "aא\u05BC"},
        {"windows-1258", "a\xC3\xCC", "aĂ\u0300"},
        {"TCVN5712-1", "a\xB8\xE0", "aáỔ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The same bytes stand once as attribute value and once as text, so both ways through the
        // decoder are covered. The expected strings keep a letter and its combining mark as two
        // characters.
        const std::string input = std::string("<?xml version='1.0' encoding='") + c.encoding +
                                  "'?><a n='" + c.bytes + "'>" + c.bytes + "</a>";
        EXPECT_EQ(resaved(input), header + "<a n=\"" + c.utf8 + "\">" + c.utf8 + "</a>");
    }
}

TEST(XmlLoad, AByteOrderMarkOutranksTheDeclaration) {
    const std::string latin1_declared = "<?xml version='1.0' encoding='iso-8859-1'?>";
    // Read as ISO-8859-1, the bytes C3 A4 would be two characters. A single "ä" shows that the
    // mark decided.
    EXPECT_EQ(resaved("\xEF\xBB\xBF" + latin1_declared + "<a n='\xC3\xA4'>\xC3\xA4</a>"),
              header + "<a n=\"ä\">ä</a>");
    EXPECT_EQ(resaved(utf16(latin1_declared + "<a>\xE4</a>")), header + "<a>ä</a>");
    EXPECT_EQ(resaved(utf16("<?xml version='1.0' encoding='UTF-16LE'?><a>\xE4</a>", true)),
              header + "<a>ä</a>");
    // A lone E4 is "ä" in the declared encoding but not valid UTF-8. The message names the
    // byte-order mark as the reason, since the declaration would suggest otherwise.
    EXPECT_EQ(parse_error("\xEF\xBB\xBF" + latin1_declared + "\n<a>\xE4</a>"),
              "LSDX-Datei ist kein gültiges XML: /p/x.lsdx (Zeile 2, Spalte 4: keine gültige "
              "UTF-8-Zeichenfolge, obwohl die Byte-Order-Mark am Dateianfang UTF-8 festlegt)");
}

}  // namespace
}  // namespace trelvane
