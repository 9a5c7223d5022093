#pragma once
// The yardstick of the forced-data document held as text: the XML tree it
// stands in for (pugixml's parse, the tree form of SetForcedValue, pugixml's
// save), and the entries of either as (archive, field, text) in document order.
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "transfer/forced_document.hpp"

namespace xfr::transfer::test {

using Entries = std::vector<std::tuple<int, int, std::string>>;

struct Tree {
    pugi::xml_document doc;

    // False when pugixml refuses the bytes or the element is not ROOT (the
    // file then gives an empty document).
    bool Load(const std::string& bytes) {
        doc.reset();
        const bool ok =
            doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto) &&
            std::string_view(doc.document_element().name()) == "ROOT";
        if (!ok) doc.reset();
        return ok;
    }
    void Set(const std::string& tab_name, const std::string& ip_name, const std::string& text,
             const std::string& from) {
        pugi::xml_node root = doc.document_element();
        if (!root) root = doc.append_child("ROOT");
        pugi::xml_node tab = root.child(tab_name.c_str());
        if (!tab) {
            tab = root.append_child(tab_name.c_str());
        } else if (pugi::xml_node old = tab.child(ip_name.c_str())) {
            tab.remove_child(old);
        }
        pugi::xml_node ip = tab.append_child(ip_name.c_str());
        ip.text().set(text.c_str());
        ip.append_attribute("from").set_value(from.c_str());
    }
    std::string Xml() const {
        struct Writer final : pugi::xml_writer {
            std::string out;
            void write(const void* data, std::size_t size) override {
                out.append(static_cast<const char*>(data), size);
            }
        } w;
        doc.save(w, "  ", pugi::format_default, pugi::encoding_utf8);
        return w.out;
    }
    Entries EntriesOf() const {
        Entries out;
        for (pugi::xml_node tab : doc.document_element().children()) {
            const std::string_view tn = tab.name();
            if (tab.type() != pugi::node_element || !tn.starts_with("TAB")) continue;
            for (pugi::xml_node ip : tab.children()) {
                const std::string_view in = ip.name();
                if (ip.type() != pugi::node_element || !in.starts_with("IP")) continue;
                out.emplace_back(ElementNumber(tn, 3), ElementNumber(in, 2), ip.text().get());
            }
        }
        return out;
    }
};

inline Entries EntriesOf(const ForcedDocument& d) {
    Entries out;
    d.ForEachEntry([&](int tab, int field, std::string_view escaped) {
        std::string text;
        ForcedDocument::AppendUnescaped(text, escaped);
        out.emplace_back(tab, field, text);
    });
    return out;
}

}  // namespace xfr::transfer::test
