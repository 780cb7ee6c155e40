#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "project/lsdx_queries.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::TempDir;
using testing::write_file;

std::string load_error(const std::string& path) {
    try {
        load_lsdx_file(path);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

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

std::string entity_chain(int length) {
    std::string text = "<!DOCTYPE r [\n";
    for (int i = 0; i < length; ++i) {
        text += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i + 1) + ";\">\n";
    }
    return text + "<!ENTITY e" + std::to_string(length) + " \"x\">\n]>\n<r>&e0;</r>";
}

TEST(XmlLoad, MalformedFilesFailWithFileLineColumnAndFault) {
    TempDir dir;
    write_file(dir / "secret.txt", "geheim");
    struct Case {
        const char* name;
        std::string content;
        std::string position_and_fault;
    };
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
        EXPECT_EQ(message.rfind("LSDX-Datei ist kein gültiges XML: " + path + " (Zeile ", 0), 0u)
            << message;
        EXPECT_NE(message.find(c.position_and_fault), std::string::npos) << message;
        EXPECT_EQ(message.find("geheim"), std::string::npos);
        EXPECT_EQ(count_lsdx_scans(path), 0u);
    }
}

TEST(XmlLoad, UnreadableFilesFailNamingTheFile) {
    TempDir dir;
    testing::make_folder(dir / "folder.lsdx");
    EXPECT_EQ(load_error(dir / "missing.lsdx"),
              "Datei kann nicht gelesen werden: " + (dir / "missing.lsdx") +
                  " (Datei oder Verzeichnis nicht gefunden)");
    EXPECT_EQ(
        load_error(dir / "folder.lsdx"),
        "Datei kann nicht gelesen werden: " + (dir / "folder.lsdx") + " (Ist ein Verzeichnis)");
    EXPECT_EQ(count_lsdx_scans(dir / "missing.lsdx"), 0u);
}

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
    text.insert(text.find("  </Elements>"), nested);
    write_file(dir / "p.lsdx", text);
    EXPECT_EQ(count_lsdx_scans(dir / "p.lsdx"), 3u);

    LsdxDocument document = load_lsdx_file(dir / "p.lsdx");
    const auto scans = find_elements_of_type(document.root, type_scan);
    ASSERT_EQ(scans.size(), 3u);
    EXPECT_EQ(*scans[2]->attribute("name"), "9");
    EXPECT_EQ(find_elements_of_type(document.root, type_cluster).size(), 2u);
    EXPECT_EQ(find_descendants(document.root, "FilePath").size(), 5u);
    EXPECT_TRUE(find_descendants(document.root, "LSDX").empty());

    XmlElement* elements = first_child(document.root, "Elements");
    ASSERT_NE(elements, nullptr);
    EXPECT_EQ(child_elements_of_type(*elements, type_scan).size(), 2u);
    EXPECT_EQ(first_child(document.root, "FilePath"), nullptr);
}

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

}  // namespace
}  // namespace trelvane
