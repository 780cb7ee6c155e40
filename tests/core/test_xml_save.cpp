/*
 * Checks how element trees become bytes and how those bytes reach the disk. The first tests parse
 * input or build trees by hand and compare the serialized string exactly, covering escaping, line
 * ends, empty elements and dropped markup. The XmlElement tests cover attribute order and the
 * independence of copies, on which saving a changed tree relies. The SaveFolder tests then write a
 * small document over an existing file and check its mode, a symbolic link and a failed write,
 * each time also looking for leftover files in the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "tests/support/project_tree.h"
#include "tests/support/root_only.h"
#include "tests/support/temp_dir.h"

namespace trelvane {
namespace {

using testing::read_file;
using testing::sorted_entries;
using testing::TempDir;
using testing::write_file;

const std::string header = "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE LSDX>\n";

std::string resaved(const std::string& bytes) {
    return serialize_lsdx(parse_lsdx(bytes, "/p/test.lsdx"));
}

// UTF-16LE of text whose characters are all below U+0100.
std::string utf16le(const std::string& latin1) {
    std::string out = "\xFF\xFE";
    for (char c : latin1) {
        // Below U+0100 the low byte is the character itself and the high byte is zero, and
        // little-endian puts the low byte first.
        out += c;
        out += '\0';
    }
    return out;
}

TEST(XmlSave, LoadedFilesAreSavedByTheSavingRules) {
    struct Case {
        const char* name;
        std::string input;
        std::string saved_root;
    };
    // A literal tab or line end in an attribute value is turned into a space by the XML parser,
    // while one written as a reference survives and has to be saved as a reference, or the next
    // load would lose it. In text, a CR from &#13; is saved as a plain line feed. The first row
    // also shows that nothing is written behind the root's end tag, not even the input's final
    // line end.
    const Case cases[] = {
        {"BOM, double-quoted declaration, DOCTYPE, comment and CR LF",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE LSDX>\r\n"
         "<!-- saved by hand -->\r\n<LSDX version=\"4.0\">\r\n  <Project name=\"p\"/>\r\n"
         "  <Elements>\r\n    <Element type=\"scan\" name=\"1\">x\ry</Element>\r\n"
         "  </Elements>\r\n</LSDX>\r\n",
         "<LSDX version=\"4.0\">\n  <Project name=\"p\" />\n  <Elements>\n"
         "    <Element type=\"scan\" name=\"1\">x\ny</Element>\n  </Elements>\n</LSDX>"},
        {"empty pair of tags", "<a><b></b></a>", "<a><b /></a>"},
        {"self-closing without space", "<a><b/><c x='1'/></a>", "<a><b /><c x=\"1\" /></a>"},
        {"white-space-only text", "<a> \n\t </a>", "<a> \n\t </a>"},
        {"text and tails around children", "<r>a<b>c</b>d<e/>f</r>", "<r>a<b>c</b>d<e />f</r>"},
        {"line feed reference in attribute", "<a v=\"x&#10;y\"/>", "<a v=\"x&#10;y\" />"},
        {"literal tab and line end in attribute", "<a v=\"x\ty\nz\"/>", "<a v=\"x y z\" />"},
        {"tab and CR references in attribute", "<a v=\"&#9;&#13;\"/>", "<a v=\"&#09;&#13;\" />"},
        {"quotes in attributes", "<a v='say \"hi\", it&apos;s'/>",
         "<a v=\"say &quot;hi&quot;, it's\" />"},
        {"escapes in attributes", "<a v=\"&amp;&lt;&gt;\"/>", "<a v=\"&amp;&lt;&gt;\" />"},
        {"quotes in text stay", "<a>\"it's\"</a>", "<a>\"it's\"</a>"},
        {"CDATA saved as escaped text", "<a><![CDATA[x & <y> z]]></a>",
         "<a>x &amp; &lt;y&gt; z</a>"},
        {"references in text", "<a>&#228;&amp;&#13;&#x20AC;</a>", "<a>ä&amp;\n€</a>"},
        {"comments and processing instructions dropped", "<r>a<!--x-->b<?pi d?>c</r>",
         "<r>abc</r>"},
        {"internal entity expanded", "<!DOCTYPE r [<!ENTITY n \"Nord\">]><r>&n;</r>",
         "<r>Nord</r>"},
        {"ISO-8859-1 declared",
         "<?xml version='1.0' encoding='ISO-8859-1'?><a n=\"M\xFCller\">\xE4</a>",
         "<a n=\"Müller\">ä</a>"},
        {"windows-1252 declared",
         "<?xml version='1.0' encoding='windows-1252'?><a n=\"\x80\">Gr\xFC\xDF\x65</a>",
         "<a n=\"€\">Grüße</a>"},
        {"UTF-16 with BOM", utf16le("<?xml version='1.0' encoding='UTF-16'?><a n='\xE4'/>"),
         "<a n=\"ä\" />"},
        {"UTF-8 without declaration", "<Element name=\"Halle Süd\" />",
         "<Element name=\"Halle Süd\" />"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resaved(c.input), header + c.saved_root);
    }
}

TEST(XmlSave, SavedFilesRoundTripUnchanged) {
    // These samples are already in the saved form, so one load and save must return them byte for
    // byte. The last one holds every escape used in attribute values next to escaped text and a
    // tail.
    const std::string samples[] = {
        header + "<a />",
        testing::make_lsdx_text({"1", "2", "Halle_03"}, "Büro &amp; Lager"),
        header + "<a v=\"&#09;&#10;&#13;&quot;&amp;\">x &lt;&gt; y<b />tail</a>",
    };
    for (const std::string& saved : samples) {
        SCOPED_TRACE(saved);
        EXPECT_EQ(resaved(saved), saved);
    }
}

TEST(XmlSave, BuiltTreesFollowTheRules) {
    LsdxDocument document{XmlElement("Root")};
    document.root.text = "";
    XmlElement& child = document.root.append_child(XmlElement("Child"));
    child.set_attribute("v", "a\r\nb\t'c'");
    // An empty string counts as no text, so the element is still written as a single self-closing
    // tag.
    child.text = "";
    // In a tail CR LF becomes one line feed and a lone CR another, whereas the attribute above
    // keeps both characters as &#13;&#10;.
    child.tail = "line\r\nend\r";
    // The root's tail never follows its end tag.
    document.root.tail = "\n";
    EXPECT_EQ(serialize_lsdx(document),
              header + "<Root><Child v=\"a&#13;&#10;b&#09;'c'\" />line\nend\n</Root>");
}

// Long values are passed over eight bytes at a time: a byte to escape in any place of them.
TEST(XmlSave, LongValuesAreEscapedWhereverTheByteStands) {
    struct Special {
        std::string byte;
        std::string in_attribute;
        std::string in_text;
    };
    // Quotes and white space are escaped only in attributes, and a CR in text becomes a line feed.
    // \x1F lies just below the space and must pass unchanged, so a test for "any byte under 0x20"
    // would be too broad.
    const Special specials[] = {
        {"&", "&amp;", "&amp;"}, {"<", "&lt;", "&lt;"},        {">", "&gt;", "&gt;"},
        {"\"", "&quot;", "\""},  {"\n", "&#10;", "\n"},        {"\t", "&#09;", "\t"},
        {"\r", "&#13;", "\n"},   {"\r\n", "&#13;&#10;", "\n"}, {"\x1F", "\x1F", "\x1F"},
    };
    for (const Special& special : specials) {
        // With 24 filler bytes around it the special byte visits each offset of three eight-byte
        // blocks and the place behind them. At 7 the pair CR LF is split between two blocks and
        // must still give one line feed in text.
        for (std::size_t at = 0; at <= 24; ++at) {
            // The leading :: is needed because the project has its own testing namespace inside
            // trelvane, which would otherwise be found first.
            SCOPED_TRACE(::testing::Message() << "byte " << int(special.byte[0]) << " at " << at);
            const std::string before(at, 'a');
            const std::string after(24 - at, 'z');
            LsdxDocument document{XmlElement("r")};
            document.root.set_attribute("v", before + special.byte + after);
            document.root.text = before + special.byte + after;
            EXPECT_EQ(serialize_lsdx(document), header + "<r v=\"" + before + special.in_attribute +
                                                    after + "\">" + before + special.in_text +
                                                    after + "</r>");
        }
    }
}

TEST(XmlElement, AttributesKeepFileOrderAndSetAttributeKeepsPlace) {
    XmlElement root = parse_lsdx("<a z='1' a='2' m='3'/>", "/p/x.lsdx").root;
    // Setting an existing attribute replaces its value where it stands, and a new one goes to the
    // end. Saved files thus differ from the loaded ones only where a value changed.
    root.set_attribute("a", "20");
    root.set_attribute("new", "4");
    ASSERT_EQ(root.attributes.size(), 4u);
    const char* expected[][2] = {{"z", "1"}, {"a", "20"}, {"m", "3"}, {"new", "4"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(root.attributes[i].name, expected[i][0]);
        EXPECT_EQ(root.attributes[i].value, expected[i][1]);
    }
    EXPECT_EQ(*root.attribute("m"), "3");
    EXPECT_EQ(root.attribute("absent"), nullptr);
}

TEST(XmlElement, CopiesAreDeepAndIndependent) {
    const XmlElement original = parse_lsdx("<r>t<a k='v'><b>x</b></a>tail</r>", "/p/x.lsdx").root;
    XmlElement copy = original;
    // The changes are made one and two levels down, because a copy that shared its children would
    // look independent as long as only the root was touched.
    copy.children[0].children[0].text = "changed";
    copy.children[0].set_attribute("k", "w");
    copy.children[0].append_child(XmlElement("c"));
    EXPECT_EQ(serialize_lsdx({original}), header + "<r>t<a k=\"v\"><b>x</b></a>tail</r>");
    EXPECT_EQ(serialize_lsdx({copy}), header + "<r>t<a k=\"w\"><b>changed</b><c /></a>tail</r>");

    // Assigning a descendant to its own ancestor must copy before the old children go.
    copy = copy.children[0];
    // In the loaded tree this element was followed by "tail". As the root it is saved without it.
    EXPECT_EQ(serialize_lsdx({copy}), header + "<a k=\"w\"><b>changed</b><c /></a>");
}

// Each test gets a new fixture and so a folder of its own. dir has to be declared before path,
// because members are initialized in order of declaration and path is built from dir.
struct SaveFolder : ::testing::Test {
    TempDir dir;
    const std::string path = dir / "p.lsdx";
    const LsdxDocument document = parse_lsdx("<LSDX><Elements /></LSDX>", "/p/x.lsdx");
    const std::string expected = header + "<LSDX><Elements /></LSDX>";
};

TEST_F(SaveFolder, WriteKeepsPermissionBits) {
    write_file(path, "old");
    // 0640 differs from the modes a newly created file usually gets, such as 0644 or 0600, so a
    // replacement that did not take over the old mode would be noticed.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    write_lsdx_file(document, path);
    EXPECT_EQ(read_file(path), expected);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask removes the file type from st_mode and leaves the permission, set-ID and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The target is the only entry, so a successful write leaves no temporary file beside it.
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{"p.lsdx"});
}

TEST_F(SaveFolder, WriteThroughSymlinkKeepsTheLink) {
    write_file(dir / "real/p.lsdx", "old");
    // The relative target is resolved from the folder of the link, so it names the file written
    // above.
    ASSERT_EQ(symlink("real/p.lsdx", path.c_str()), 0);
    write_lsdx_file(document, path);
    struct stat info {};
    // lstat describes the link itself. stat would follow it and could not tell a kept link from a
    // regular file put in its place.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(dir / "real/p.lsdx"), expected);
    EXPECT_EQ(sorted_entries(dir / "real"), std::vector<std::string>{"p.lsdx"});
}

TEST_F(SaveFolder, FailedWriteLeavesOldFileAndNoTempFile) {
    // Has to come before the flag is set, since no file can be created in an immutable folder.
    write_file(path, "old");
    // Taking away write permission would not stop root, but the immutable flag does, and setting
    // it needs root's privileges.
    TRELVANE_SKIP_UNLESS_ROOT("make the folder immutable");
    testing::set_immutable(dir.path(), true);
    try {
        write_lsdx_file(document, path);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // The flag must go before the fixture ends, because nothing in an immutable folder can be
    // deleted and the temporary folder could not be cleared.
    testing::set_immutable(dir.path(), false);
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(sorted_entries(dir.path()), std::vector<std::string>{"p.lsdx"});
}

}  // namespace
}  // namespace trelvane
