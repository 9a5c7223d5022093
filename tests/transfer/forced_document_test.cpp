// The forced-data document held as text against the XML tree it stands in
// for: pugixml's parse, the same edits as the tree form of SetForcedValue,
// and pugixml's save must give the same entries and the same bytes.
#include "transfer/forced_document.hpp"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "forced_tree.hpp"

namespace xfr::transfer {
namespace {

using test::EntriesOf;
using test::Tree;

// The attribute's value as the tree writes it.
std::string Escaped(const std::string& from) {
    Tree t;
    t.Set("TAB1", "IP1", "", from);
    const std::string xml = t.Xml();
    const std::size_t open = xml.find("from=\"") + 6;
    return xml.substr(open, xml.find("\"", open) - open);
}

// Values of every byte a value can hold once made XML-safe (the tab and 0x20
// to 0xFF, the bytes of UTF-8 sequences as they come), blank ones included.
std::string RandomText(std::mt19937& rng) {
    static const std::string kSpecial = "&<>\"' \t";
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
        const unsigned r = rng() % 4;
        if (r == 0) {
            s += kSpecial[rng() % kSpecial.size()];
        } else if (r == 1) {
            s += static_cast<char>(0x80 + rng() % 0x80);
        } else {
            s += static_cast<char>(0x20 + rng() % 0x60);
        }
    }
    if (rng() % 6 == 0) s = std::string(rng() % 3, rng() % 2 ? ' ' : '\t');  // blank
    return s;
}

std::string RandomName(std::mt19937& rng, const char* prefix) {
    // A few numbers, so that entries and archives meet again; some longer
    // than three digits and some with leading zeros dropped.
    const int n = static_cast<int>(rng() % 5);
    std::string digits = rng() % 8 == 0 ? std::to_string(n) : "00" + std::to_string(n);
    if (rng() % 16 == 0) digits = "1234567890123";
    return prefix + digits;
}

void SetBoth(std::mt19937& rng, Tree& tree, ForcedDocument& doc, const std::string& from) {
    const std::string tab = RandomName(rng, "TAB");
    const std::string ip = RandomName(rng, "IP");
    const std::string text = RandomText(rng);
    tree.Set(tab, ip, text, from);
    doc.Set(tab, ElementNumber(tab, 3), ip, ElementNumber(ip, 2), text, Escaped(from));
}

TEST(ForcedDocument, EditsAndSavesGiveTheTreesBytes) {
    std::mt19937 rng(7);
    const std::vector<std::string> froms = {"CTB", "A&B", "<\">'", "X\xC3\xA8Y"};
    for (int round = 0; round < 300; ++round) {
        Tree tree;
        ForcedDocument doc;
        const std::string from = froms[round % froms.size()];
        const int edits = static_cast<int>(rng() % 30);
        for (int i = 0; i < edits; ++i) SetBoth(rng, tree, doc, from);
        if (rng() % 2) {  // the save of a return with nothing recorded
            doc.EnsureRoot();
            if (!tree.doc.document_element()) tree.doc.append_child("ROOT");
        }
        const std::string saved = tree.Xml();
        ASSERT_EQ(doc.Xml(), saved) << "round " << round;
        if (!tree.doc.document_element()) continue;  // a declaration alone

        // What a save wrote is taken back as text, and reads and edits as
        // the tree parsed from it does.
        ForcedDocument again;
        ASSERT_TRUE(again.Load(saved)) << saved;
        Tree reread;
        ASSERT_TRUE(reread.Load(saved)) << saved;
        EXPECT_EQ(EntriesOf(again), reread.EntriesOf()) << saved;
        EXPECT_EQ(again.Xml(), reread.Xml()) << saved;
        for (int i = 0; i < 5; ++i) SetBoth(rng, reread, again, from);
        EXPECT_EQ(again.Xml(), reread.Xml()) << saved;
    }
}

// Any change to a saved file: what the text form takes, the tree parses to
// the same entries and writes to the same bytes.
TEST(ForcedDocument, WhatItTakesOfDamagedFilesTheTreeReadsAlike) {
    std::mt19937 rng(11);
    const std::string pieces[] = {"<",  ">",    "&", "&amp;", "&#26;",     "&quot;",
                                  "\"", "'",    " ", "\t",    "\n",        "\r\n",
                                  "/",  "\xC3", "x", "0",     "<!-- c -->"};
    int taken = 0;
    for (int round = 0; round < 3000; ++round) {
        Tree tree;
        ForcedDocument unused;
        for (int i = 0; i < 6; ++i) SetBoth(rng, tree, unused, "CTB");
        if (!tree.doc.document_element()) tree.doc.append_child("ROOT");
        std::string bytes = tree.Xml();
        const int changes = 1 + static_cast<int>(rng() % 2);
        for (int c = 0; c < changes; ++c) {
            const std::size_t at = rng() % (bytes.size() + 1);
            switch (rng() % 3) {
                case 0:
                    if (at < bytes.size()) bytes.erase(at, 1 + rng() % 3);
                    break;
                case 1:
                    bytes.insert(at, pieces[rng() % std::size(pieces)]);
                    break;
                default:
                    if (at < bytes.size()) bytes[at] = pieces[rng() % std::size(pieces)][0];
            }
        }
        ForcedDocument doc;
        if (!doc.Load(bytes)) continue;
        ++taken;
        Tree reread;
        ASSERT_TRUE(reread.Load(bytes)) << "taken as text, refused by the parser:\n" << bytes;
        EXPECT_EQ(EntriesOf(doc), reread.EntriesOf()) << bytes;
        EXPECT_EQ(doc.Xml(), reread.Xml()) << bytes;
    }
    EXPECT_GT(taken, 100);  // the changes that keep the form are tried too
}

TEST(ForcedDocument, FormsTakenAndRefused) {
    const std::string decl = "<?xml version=\"1.0\"?>\n";
    const std::string entry = "    <IP007 from=\"CTB\">250</IP007>\n";
    auto file = [&](const std::string& entries) {
        return decl + "<ROOT>\n  <TAB040>\n" + entries + "  </TAB040>\n</ROOT>\n";
    };
    struct Case {
        std::string name;
        std::string bytes;
        bool taken;
    };
    const Case cases[] = {
        {"as written", file(entry), true},
        {"empty root", decl + "<ROOT />\n", true},
        {"empty text as an open and a close tag", file("    <IP010 from=\"CTB\"></IP010>\n"), true},
        {"blank text", file("    <IP010 from=\"CTB\"> \t </IP010>\n"), true},
        {"references written by the tree",
         file("    <IP007 from=\"A&amp;&lt;&quot;>'\">&amp;&lt;&gt;\"'</IP007>\n"), true},
        {"an archive with no entry", decl + "<ROOT>\n  <TAB040 />\n</ROOT>\n", true},
        {"no declaration", "<ROOT>\n  <TAB040>\n" + entry + "  </TAB040>\n</ROOT>\n", false},
        {"byte order mark", "\xEF\xBB\xBF" + file(entry), false},
        {"CR LF line ends", "<?xml version=\"1.0\"?>\r\n<ROOT />\r\n", false},
        {"tab indentation", decl + "<ROOT>\n\t<TAB040 />\n</ROOT>\n", false},
        {"character reference", file("    <IP007 from=\"CTB\">a&#26;b</IP007>\n"), false},
        {"raw control character",
         file("    <IP007 from=\"CTB\">a\x1A"
              "b</IP007>\n"),
         false},
        {"raw >", file("    <IP007 from=\"CTB\">a>b</IP007>\n"), false},
        {"another attribute", file("    <IP007 from=\"CTB\" at=\"1\">2</IP007>\n"), false},
        {"no attribute", file("    <IP007>2</IP007>\n"), false},
        {"a comment", file("    <!-- c -->\n" + entry), false},
        {"another element", file("    <XX007 from=\"CTB\">2</XX007>\n"), false},
        {"a name without number", file("    <IP from=\"CTB\">2</IP>\n"), false},
        {"mismatched close tag", file("    <IP007 from=\"CTB\">2</IP008>\n"), false},
        {"other root", decl + "<DOC />\n", false},
        {"bytes after the root", file(entry) + "<ROOT />\n", false},
        {"no final line end", decl + "<ROOT />", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        ForcedDocument doc;
        EXPECT_EQ(doc.Load(c.bytes), c.taken) << c.name;
        if (!c.taken) {
            EXPECT_FALSE(doc.HasRoot()) << c.name;
            continue;
        }
        Tree tree;
        ASSERT_TRUE(tree.Load(c.bytes)) << c.name;
        EXPECT_EQ(doc.Xml(), tree.Xml()) << c.name;
        EXPECT_EQ(EntriesOf(doc), tree.EntriesOf()) << c.name;
    }
}

}  // namespace
}  // namespace xfr::transfer
