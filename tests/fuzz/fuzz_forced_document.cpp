// Forced-data files of any content: what the text form takes, pugixml parses
// to the same entries and saves to the same bytes, before and after an edit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../transfer/forced_tree.hpp"
#include "transfer/forced_document.hpp"

using xfr::transfer::ElementNumber;
using xfr::transfer::ForcedDocument;
using xfr::transfer::test::EntriesOf;
using xfr::transfer::test::Tree;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string data(reinterpret_cast<const char*>(bytes), size);
    ForcedDocument text;
    if (!text.Load(data)) {
        Check(!text.HasRoot() && EntriesOf(text).empty());
        return 0;
    }
    Tree tree;
    Check(tree.Load(data));
    Check(EntriesOf(text) == tree.EntriesOf());
    Check(text.Xml() == tree.Xml());

    // An edit of the first archive's first entry (or a new one), on both.
    std::string tab_name = "TAB001", ip_name = "IP001";
    if (pugi::xml_node tab = tree.doc.document_element().first_child()) {
        tab_name = tab.name();
        if (pugi::xml_node ip = tab.first_child()) ip_name = ip.name();
    }
    tree.Set(tab_name, ip_name, "a&b<c>", "CTB");
    text.Set(tab_name, ElementNumber(tab_name, 3), ip_name, ElementNumber(ip_name, 2), "a&b<c>",
             "CTB");
    Check(EntriesOf(text) == tree.EntriesOf());
    Check(text.Xml() == tree.Xml());
    return 0;
}
