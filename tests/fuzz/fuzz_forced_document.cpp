// Forced-data files of any content: what the text form takes, pugixml parses
// to the same entries and saves to the same bytes, before and after an edit.
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "transfer/forced_document.hpp"

using xfr::transfer::ForcedDocument;

namespace {

using Entries = std::vector<std::tuple<int, int, std::string>>;

int NumberAfter(std::string_view name, std::size_t prefix) {
    int n = 0;
    for (std::size_t i = prefix; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        if (n > 100000000) break;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::string Save(const pugi::xml_document& doc) {
    struct Writer final : pugi::xml_writer {
        std::string out;
        void write(const void* data, std::size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } w;
    doc.save(w, "  ", pugi::format_default, pugi::encoding_utf8);
    return w.out;
}

Entries TreeEntries(const pugi::xml_document& doc) {
    Entries out;
    for (pugi::xml_node tab : doc.document_element().children()) {
        const std::string_view tn = tab.name();
        if (tab.type() != pugi::node_element || !tn.starts_with("TAB")) continue;
        for (pugi::xml_node ip : tab.children()) {
            const std::string_view in = ip.name();
            if (ip.type() != pugi::node_element || !in.starts_with("IP")) continue;
            out.emplace_back(NumberAfter(tn, 3), NumberAfter(in, 2), ip.text().get());
        }
    }
    return out;
}

Entries TextEntries(const ForcedDocument& d) {
    Entries out;
    d.ForEachEntry([&](int tab, int field, std::string_view escaped) {
        std::string text;
        ForcedDocument::AppendUnescaped(text, escaped);
        out.emplace_back(tab, field, text);
    });
    return out;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string data(reinterpret_cast<const char*>(bytes), size);
    ForcedDocument text;
    if (!text.Load(data)) {
        Check(!text.HasRoot() && TextEntries(text).empty());
        return 0;
    }
    pugi::xml_document tree;
    Check(tree.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto) &&
          std::string_view(tree.document_element().name()) == "ROOT");
    Check(TextEntries(text) == TreeEntries(tree));
    Check(text.Xml() == Save(tree));

    // An edit of the first archive's first entry, as the tree form makes it.
    std::string tab_name = "TAB001", ip_name = "IP001";
    if (pugi::xml_node tab = tree.document_element().first_child()) {
        tab_name = tab.name();
        if (pugi::xml_node ip = tab.first_child()) ip_name = ip.name();
    }
    if (!tab_name.starts_with("TAB") || !ip_name.starts_with("IP")) return 0;
    pugi::xml_node tab = tree.document_element().child(tab_name.c_str());
    if (!tab) {
        tab = tree.document_element().append_child(tab_name.c_str());
    } else if (pugi::xml_node old = tab.child(ip_name.c_str())) {
        tab.remove_child(old);
    }
    pugi::xml_node ip = tab.append_child(ip_name.c_str());
    ip.text().set("a&b<c>");
    ip.append_attribute("from").set_value("CTB");
    text.Set(tab_name, NumberAfter(tab_name, 3), ip_name, NumberAfter(ip_name, 2), "a&b<c>", "CTB");
    Check(TextEntries(text) == TreeEntries(tree));
    Check(text.Xml() == Save(tree));
    return 0;
}
