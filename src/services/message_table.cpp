// Module: ClsMsg.
#include "services/message_table.hpp"

#include <cstring>

namespace xfr::services {
namespace {

int32_t ReadLe32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return static_cast<int32_t>(v);
}

void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

}  // namespace

bool ClsMsg::ReadMessage(std::string_view record) {
    if (record.size() < 10) return false;
    auto n = static_cast<uint16_t>(static_cast<unsigned char>(record[8]) |
                                   (static_cast<unsigned char>(record[9]) << 8));
    int16_t len = static_cast<int16_t>(n);
    if (len < 0 || record.size() < 10u + static_cast<std::size_t>(len)) return false;
    Id = ReadLe32(record.data());
    Buttons = ReadLe32(record.data() + 4);
    Msg.assign(record.data() + 10, static_cast<std::size_t>(len));
    return true;
}

MessageTable::MessageTable(platform::MessageSink& sink, std::function<void()> abort)
    : sink_(sink), abort_(std::move(abort)) {}

void MessageTable::Add(ClsMsg msg) { table_[msg.Id] = std::move(msg); }

const ClsMsg* MessageTable::Find(int32_t id) const {
    auto it = table_.find(id);
    return it == table_.end() ? nullptr : &it->second;
}

int MessageTable::MsgBox(const std::string& text, int style, const std::string& title) {
    return sink_.Show(text, style, title);
}

void MessageTable::Abort() {
    if (abort_) abort_();
}

int MessageTable::ShowMessage(int32_t id, const std::string& r1, const std::string& r2,
                              const std::string& r3, const std::string& r4, const std::string& r5,
                              int style) {
    if (table_.empty()) {
        MsgBox("File Messaggi non aperto", platform::kMbOk);
        return 0;
    }
    const ClsMsg* msg = Find(id);
    if (msg == nullptr) {
        MsgBox("Id " + std::to_string(id) + " del messaggio non trovato", platform::kMbOk);
        return 0;
    }
    int use = msg->Buttons;
    if (style > 0) {
        if (msg->Buttons == -2) {
            use = style;
        } else {
            // The caller may choose the buttons only of a message stored with -2.
            if (const ClsMsg* bad = Find(90067)) {
                MsgBox(bad->Msg, bad->Buttons == -2 ? platform::kMbOk : bad->Buttons);
            } else {
                MsgBox("Si sono verificati dei problemi nella lettura del messaggio numero " +
                           std::to_string(id),
                       platform::kMbOk);
            }
            return 0;
        }
    }
    // A message that leaves the buttons to its caller, shown without a
    // caller's choice, gets the plain OK box: -2 is no style a box can take.
    if (use == -2) use = platform::kMbOk;
    std::string text = msg->Msg;
    ReplaceAll(text, "%1", r1);
    ReplaceAll(text, "%2", r2);
    ReplaceAll(text, "%3", r3);
    ReplaceAll(text, "%4", r4);
    ReplaceAll(text, "%5", r5);
    int answer = sink_.Show(text, use, "");
    if (use == platform::kMbIconError) Abort();
    return answer;
}

}  // namespace xfr::services
