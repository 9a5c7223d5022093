#pragma once
// The working document of a forced-data file held as its entries, without an
// XML tree, for files in the form this program writes them:
//
//   <?xml version="1.0"?>\n
//   <ROOT>\n
//     <TAB040>\n
//       <IP007 from="CTB">250</IP007>\n
//       <IP010 from="CTB" />\n
//     </TAB040>\n
//   </ROOT>\n
//
// (pugixml's default format, indented by two blanks). A file in that form
// is read with one pass over its bytes and written back by copying its
// pieces; Load refuses any other file (another layout, other nodes or
// attributes, character references, control characters), which the caller
// then reads through pugixml. For the files it takes, the entries and the
// bytes of Xml() are those that pugixml's parse, the same edits and its save
// give (tests/transfer/forced_document_test.cpp holds the two side by side).
// Module: COLORID_.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xfr::transfer {

// The number an element name carries after its prefix of `prefix` bytes:
// its leading digits, read no further once past 100,000,000 (0 without any).
int ElementNumber(std::string_view name, std::size_t prefix);

class ForcedDocument {
  public:
    // Takes `bytes` when they are in the form above (an empty ROOT as
    // "<ROOT />"); gives false and leaves an empty document otherwise.
    bool Load(std::string_view bytes);

    // No document element (a missing or empty file).
    void Clear();
    bool HasRoot() const { return root_; }
    void EnsureRoot() { root_ = true; }

    // What the tree's SetForcedValue does: the first <tab_name> element (made
    // at the end when there is none) loses its first <ip_name> entry, and a
    // new entry is appended with `text` (UTF-8, free of control characters
    // but the tab) and the `from` attribute `from_escaped` (as written).
    void Set(std::string_view tab_name, int tab_number, std::string_view ip_name, int field,
             std::string_view text, std::string_view from_escaped);

    // Calls f(tab number, field, text) for every entry in document order;
    // the texts as the file holds them (escaped: see AppendUnescaped).
    template <typename F>
    void ForEachEntry(F&& f) const {
        for (std::size_t t = 0; t < tab_count_; ++t) {
            for (const Entry& e : tabs_[t].entries) {
                if (!e.removed) f(tabs_[t].number, e.field, Bytes(e.text));
            }
        }
    }

    // Calls f(field, text) for the entries of archive `tab` as loaded, in
    // document order, whatever has been set since.
    template <typename F>
    void ForEachLoadedEntry(int tab, F&& f) const {
        for (std::size_t t = 0; t < tab_count_; ++t) {
            if (tabs_[t].number != tab) continue;
            for (const Entry& e : tabs_[t].entries) {
                if (!e.name.added) f(e.field, Bytes(e.text));
            }
        }
    }

    // The document as the file holds it.
    std::string Xml() const;

    // The text of an element's content as written (&amp; &lt; &gt; and, in
    // an attribute, &quot;) given back as it reads.
    static void AppendUnescaped(std::string& out, std::string_view escaped);

  private:
    // Bytes of the loaded text (base_) or of those added since (added_).
    struct Piece {
        uint32_t offset = 0;
        uint32_t length = 0;
        bool added = false;
        bool empty() const { return length == 0; }
    };
    struct Entry {
        int field = 0;
        Piece name;
        Piece from;
        Piece text;
        bool content = false;  // written as <IP..>text</IP..>, not <IP.. />
        // The loaded line ("    <IP..>\n"), noted only when it is what the
        // writer gives for the entry, which then copies it.
        Piece line;
        bool removed = false;  // replaced by a later entry of the field
    };
    struct Tab {
        int number = 0;
        Piece name;
        std::vector<Entry> entries;
        // The loaded opening and closing lines ("  <TAB..>\n", "  </TAB..>\n";
        // none for "  <TAB.. />\n"): what the writer gives for the tab once it
        // has entries, so it copies them.
        Piece open;
        Piece close;
    };

    std::string_view Bytes(const Piece& p) const {
        return std::string_view(p.added ? added_ : base_).substr(p.offset, p.length);
    }
    Piece Add(std::string_view bytes);
    Tab& NewTab();
    void AppendXml(std::string& out) const;
    // Text as written in an element's content (& < >).
    static void AppendEscapedText(std::string& out, std::string_view text);

    bool root_ = false;
    std::vector<Tab> tabs_;
    std::size_t tab_count_ = 0;  // tabs_ keeps spent entries' capacity past this
    std::string base_;
    std::string added_;
};

}  // namespace xfr::transfer
