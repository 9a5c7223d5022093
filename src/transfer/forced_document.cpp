// Module: COLORID_.
#include "transfer/forced_document.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace xfr::transfer {

namespace {

// The fixed lines of the form this code writes. Load matches them byte for byte, so a file with
// any other declaration, indentation or line end (a "\r\n", say) is refused here, and the caller
// then reads it with the XML parser.
constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>\n";
constexpr char kRootOpen[] = "<ROOT>\n";
constexpr char kRootEmpty[] = "<ROOT />\n";
constexpr char kRootClose[] = "</ROOT>\n";
constexpr char kTabIndent[] = "  <";
constexpr char kTabCloseIndent[] = "  </";
constexpr char kEntryIndent[] = "    <";
constexpr char kFromOpen[] = " from=\"";
constexpr char kEmptyClose[] = " />\n";

// What a byte is in an element's text (kText) or an attribute's value
// (kAttribute), in the form pugixml writes them.
enum ByteClass : uint8_t { kPlain, kBlank, kReference, kEnd, kRefused };

// Every control byte and `refused` are kRefused, '&' must begin a reference, and `end` stops a
// run; every other byte, UTF-8 bytes above 0x7F included, is kPlain. The tab is therefore refused
// in kAttribute, while kText marks it as a blank afterwards.
constexpr std::array<uint8_t, 256> ByteClasses(char end, char refused) {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = kRefused;
    t[static_cast<unsigned char>(refused)] = kRefused;
    t['&'] = kReference;
    t[static_cast<unsigned char>(end)] = kEnd;
    return t;
}

// Text: no control character but the tab, no '>' (written &gt;), up to '<'.
constexpr std::array<uint8_t, 256> kText = [] {
    // Tab and space are blanks so that Run can report a text made only of them, which Load does
    // not keep.
    auto t = ByteClasses('<', '>');
    t['\t'] = kBlank;
    t[' '] = kBlank;
    return t;
}();
// An attribute: no control character (a tab is written &#09;), no '<', up
// to the closing quote.
constexpr std::array<uint8_t, 256> kAttribute = ByteClasses('"', '<');

// One pass over the bytes of a file, taking only what the writer below
// gives for the tree pugixml would parse from them.
class Scanner {
  public:
    explicit Scanner(std::string_view s)
        : begin_(s.data()), p_(s.data()), end_(s.data() + s.size()) {}

    bool AtEnd() const { return p_ == end_; }
    std::size_t At() const { return static_cast<std::size_t>(p_ - begin_); }

    // A literal of known length, so that the comparison is made inline.
    template <std::size_t N>
    bool Take(const char (&literal)[N]) {
        return Take(literal, N - 1);
    }
    bool Take(const char* literal, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, literal, n) != 0) {
            return false;
        }
        p_ += n;
        return true;
    }

    // `prefix` and one or more digits; the number as the element names give
    // it elsewhere (the leading digits, no further once past 100,000,000).
    bool Name(std::string_view prefix, std::size_t& start, std::size_t& length, int& number) {
        // Start is recorded before the prefix, so the name piece covers prefix and digits. The
        // number stops growing once it passes 100,000,000, so it cannot overflow an int:
        // "TAB12345678901" gives 123456789, which is what ElementNumber gives, while all the
        // digits are still consumed.
        start = At();
        if (!Take(prefix.data(), prefix.size())) return false;
        const char* digits = p_;
        number = 0;
        bool capped = false;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            if (number > 100000000) capped = true;
            if (!capped) number = number * 10 + (*p_ - '0');
            ++p_;
        }
        length = At() - start;
        return p_ > digits;
    }

    // Bytes of `classes` up to its end byte, which is left to read; a '&'
    // only as one of `references`. `blank` when they are only blanks.
    template <std::size_t N>
    bool Run(const std::array<uint8_t, 256>& classes, const std::string_view (&references)[N],
             std::size_t& length, bool& blank) {
        // Fails at the end of the input before the end byte, on a refused byte, or on a '&' that
        // begins none of `references`. The length excludes the end byte.
        const char* start = p_;
        blank = true;
        while (p_ < end_) {
            switch (classes[static_cast<unsigned char>(*p_)]) {
                case kPlain:
                    blank = false;
                    ++p_;
                    continue;
                case kBlank:
                    ++p_;
                    continue;
                case kReference:
                    blank = false;
                    if (!TakeAny(references)) return false;
                    continue;
                case kEnd:
                    length = static_cast<std::size_t>(p_ - start);
                    return true;
                default:
                    return false;
            }
        }
        return false;
    }

    // The closing tag must repeat the opening name exactly and end with "\n".
    template <std::size_t N>
    bool CloseTag(const char (&indent)[N], std::string_view name) {
        return Take(indent) && Take(name.data(), name.size()) && Take(">\n");
    }

    // Valid only while the viewed string lives; Load builds the scanner over base_.
    std::string_view Slice(std::size_t start, std::size_t length) const {
        return std::string_view(begin_ + start, length);
    }

  private:
    // The first literal that matches is taken, so each reference is matched whole.
    template <std::size_t N>
    bool TakeAny(const std::string_view (&literals)[N]) {
        for (std::string_view l : literals) {
            if (Take(l.data(), l.size())) return true;
        }
        return false;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
};

// The references pugixml writes in text and in attributes.
constexpr std::string_view kTextReferences[] = {"&amp;", "&lt;", "&gt;"};
// Any other '&' sequence in a value makes Run fail, and the whole load fails with it.
constexpr std::string_view kAttributeReferences[] = {"&amp;", "&lt;", "&quot;"};

// Appends pieces of the output, copying neighbouring pieces of the loaded
// text in one go.
class Appender {
  public:
    // Pieces of loaded text point into base_. Consecutive pieces that are adjacent there become
    // one append. Each operator<< flushes the pending run first, so the output keeps its order.
    explicit Appender(std::string& out) : out_(out) {}
    ~Appender() { Flush(); }

    void Loaded(std::string_view bytes) {
        if (run_ && run_ + run_length_ == bytes.data()) {
            run_length_ += bytes.size();
            return;
        }
        Flush();
        run_ = bytes.data();
        run_length_ = bytes.size();
    }
    Appender& operator<<(std::string_view bytes) {
        Flush();
        out_ += bytes;
        return *this;
    }

  private:
    void Flush() {
        if (run_) out_.append(run_, run_length_);
        run_ = nullptr;
        run_length_ = 0;
    }

    std::string& out_;
    const char* run_ = nullptr;
    std::size_t run_length_ = 0;
};

}  // namespace

// Reads the leading digits after `prefix` with the same cap as Scanner::Name; it gives 0 when
// there are none. For example, ("TAB040", 3) gives 40.
int ElementNumber(std::string_view name, std::size_t prefix) {
    int n = 0;
    for (std::size_t i = prefix; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        if (n > 100000000) break;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// tabs_ keeps its slots; only tab_count_ is reset, and NewTab reuses the slots.
void ForcedDocument::Clear() {
    root_ = false;
    tab_count_ = 0;
    base_.clear();
    added_.clear();
}

// A reused slot is emptied of its old entries and pieces. An empty open or close piece later means
// the tag is written from the name.
ForcedDocument::Tab& ForcedDocument::NewTab() {
    if (tab_count_ == tabs_.size()) tabs_.emplace_back();
    Tab& tab = tabs_[tab_count_++];
    tab.entries.clear();
    tab.open = tab.close = Piece{};
    return tab;
}

// The flag marks a piece of added_ rather than of base_. Offsets are 32-bit, which is why Load
// refuses larger files.
ForcedDocument::Piece ForcedDocument::Add(std::string_view bytes) {
    Piece p{static_cast<uint32_t>(added_.size()), static_cast<uint32_t>(bytes.size()), true};
    added_ += bytes;
    return p;
}

bool ForcedDocument::Load(std::string_view bytes) {
    Clear();
    // Offsets into base_ must fit a Piece.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return false;
    base_.assign(bytes);
    auto piece = [](std::size_t start, std::size_t length) {
        return Piece{static_cast<uint32_t>(start), static_cast<uint32_t>(length), false};
    };
    Scanner in(base_);
    bool ok = in.Take(kDeclaration);
    if (ok && in.Take(kRootEmpty)) {
        root_ = true;
        ok = in.AtEnd();
    } else if (ok && in.Take(kRootOpen)) {
        root_ = true;
        // `line` is where the current line begins, so that each kept piece spans a whole line with
        // its indent and newline and can be copied back unchanged.
        std::size_t line = in.At();
        while (ok && in.Take(kTabIndent)) {
            Tab& tab = NewTab();
            std::size_t start = 0, length = 0;
            ok = in.Name("TAB", start, length, tab.number);
            if (!ok) break;
            tab.name = piece(start, length);
            const std::string_view tab_name = in.Slice(start, length);
            // A self-closing tab keeps no open or close piece; AppendXml writes it the same way
            // while it has no entries.
            if (in.Take(kEmptyClose)) {
                line = in.At();
                continue;
            }
            ok = in.Take(">\n");
            tab.open = piece(line, in.At() - line);
            line = in.At();
            while (ok && in.Take(kEntryIndent)) {
                Entry& e = tab.entries.emplace_back();
                ok = in.Name("IP", start, length, e.field);
                if (!ok) break;
                e.name = piece(start, length);
                const std::string_view ip_name = in.Slice(start, length);
                bool blank = true;
                ok = in.Take(kFromOpen) && in.Run(kAttribute, kAttributeReferences, length, blank);
                if (!ok) break;
                // The attribute value without its quotes, as Run measured it.
                e.from = piece(in.At() - length, length);
                // The closing quote is the end byte Run stopped at, so this Take always matches.
                in.Take("\"");
                if (in.Take(kEmptyClose)) {
                    e.line = piece(line, in.At() - line);
                    line = in.At();
                    continue;
                }
                // The text runs up to the '<' of the closing tag.
                ok = in.Take(">") && in.Run(kText, kTextReferences, length, blank);
                if (!ok) break;
                if (!blank) {
                    e.text = piece(in.At() - length, length);
                    e.content = true;
                }
                ok = in.CloseTag("</", ip_name);
                // A blank text is not kept: the line is written <IP.. />.
                if (e.content) e.line = piece(line, in.At() - line);
                line = in.At();
            }
            ok = ok && in.CloseTag(kTabCloseIndent, tab_name);
            tab.close = piece(line, in.At() - line);
            line = in.At();
        }
        // Nothing may follow the ROOT closing line, not even a further blank line.
        ok = ok && in.Take(kRootClose) && in.AtEnd();
    } else {
        ok = false;
    }
    // A refused file leaves an empty document, and the caller parses the bytes instead.
    if (!ok) Clear();
    return ok;
}

// Tabs are found by comparing name bytes one by one. tab_number is stored only for a new tab.
// from_escaped is already in written attribute form and is copied as given.
void ForcedDocument::Set(std::string_view tab_name, int tab_number, std::string_view ip_name,
                         int field, std::string_view text, std::string_view from_escaped) {
    root_ = true;
    Tab* tab = nullptr;
    for (std::size_t t = 0; t < tab_count_ && !tab; ++t) {
        if (Bytes(tabs_[t].name) == tab_name) tab = &tabs_[t];
    }
    if (!tab) {
        tab = &NewTab();
        tab->number = tab_number;
        tab->name = Add(tab_name);
    } else {
        // Marked, not erased: moving the entries behind it cost more than
        // the rest of an edit. A tab so never loses its last live entry.
        auto old = std::find_if(tab->entries.begin(), tab->entries.end(), [&](const Entry& e) {
            return !e.removed && Bytes(e.name) == ip_name;
        });
        // Only the first live entry of that name is marked removed. The new entry always goes to
        // the end of the tab.
        if (old != tab->entries.end()) old->removed = true;
    }
    Entry e;
    e.field = field;
    e.name = Add(ip_name);
    e.from = Add(from_escaped);
    const std::size_t start = added_.size();
    AppendEscapedText(added_, text);
    e.text =
        Piece{static_cast<uint32_t>(start), static_cast<uint32_t>(added_.size() - start), true};
    // A value set is written with its (possibly empty) content, as the tree
    // writes an element given a text.
    e.content = true;
    tab->entries.push_back(e);
}

// Without a root, only the declaration is written. A root with no tabs is written self-closing.
// Loaded lines are copied as they are, and every other line is built from its pieces.
void ForcedDocument::AppendXml(std::string& out) const {
    out += kDeclaration;
    if (!root_) return;
    if (tab_count_ == 0) {
        out += kRootEmpty;
        return;
    }
    out += kRootOpen;
    Appender to(out);
    for (std::size_t t = 0; t < tab_count_; ++t) {
        const Tab& tab = tabs_[t];
        const std::string_view tab_name = Bytes(tab.name);
        // The test counts removed entries too, since a tab that has had a live entry keeps one.
        if (tab.entries.empty()) {
            to << kTabIndent << tab_name << kEmptyClose;
            continue;
        }
        // The open piece is empty for a tab added by Set, and for a loaded self-closing tab that
        // has since been given entries. Such a tab gets a fresh opening and closing line.
        if (!tab.open.empty()) {
            to.Loaded(Bytes(tab.open));
        } else {
            to << kTabIndent << tab_name << ">\n";
        }
        for (const Entry& e : tab.entries) {
            if (e.removed) continue;
            // A kept line holds the entry exactly as it was read; only new entries and entries
            // with blank text are rebuilt.
            if (!e.line.empty()) {
                to.Loaded(Bytes(e.line));
                continue;
            }
            const std::string_view name = Bytes(e.name);
            to << kEntryIndent << name << kFromOpen << Bytes(e.from);
            if (e.content) {
                to << "\">" << Bytes(e.text) << "</" << name << ">\n";
            } else {
                to << "\"" << kEmptyClose;
            }
        }
        if (!tab.close.empty()) {
            to.Loaded(Bytes(tab.close));
        } else {
            to << kTabCloseIndent << tab_name << ">\n";
        }
    }
    to << kRootClose;
}

std::string ForcedDocument::Xml() const {
    std::string out;
    // The output is at most about the loaded and added bytes, plus the short fixed lines.
    out.reserve(base_.size() + added_.size() + 64);
    AppendXml(out);
    return out;
}

// Only '&', '<' and '>' are replaced; quotes are left as they are. The runs between them are
// copied whole, so "A&B" becomes "A&amp;B".
void ForcedDocument::AppendEscapedText(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '&' && c != '<' && c != '>') continue;
        out.append(text.data() + from, i - from);
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

// Only the four references listed here are decoded; any other '&' is kept as it is. Resuming the
// search after the reference decodes no text twice, so "&amp;lt;" gives "&lt;", not "<".
void ForcedDocument::AppendUnescaped(std::string& out, std::string_view escaped) {
    struct Reference {
        std::string_view text;
        char c;
    };
    static constexpr Reference kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::size_t from = 0;
    for (std::size_t i = escaped.find('&'); i != std::string_view::npos;
         i = escaped.find('&', i + 1)) {
        for (const Reference& r : kReferences) {
            if (escaped.compare(i, r.text.size(), r.text) != 0) continue;
            out.append(escaped.data() + from, i - from);
            out += r.c;
            from = i + r.text.size();
            i = from - 1;
            break;
        }
    }
    out.append(escaped.data() + from, escaped.size() - from);
}

}  // namespace xfr::transfer
