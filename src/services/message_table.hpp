#pragma once
// The message table: the suite's user messages, loaded from the message file
// and shown by number with up to five replacements "%1" to "%5".
// Module: ClsMsg.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/message_box.hpp"

namespace xfr::services {

// One message of the message file.
class ClsMsg {
  public:
    int32_t Id = 0;
    int32_t Buttons = 0;  // message-box style, or -2: the caller chooses
    std::string Msg;      // Windows-1252

    // Fills the three fields from a record of the message file: number
    // (4 bytes LE), style (4 bytes LE), text length n (2 bytes LE), text.
    // Gives false (and leaves the message as it was) when the record is shorter
    // than its own header or text length says.
    bool ReadMessage(std::string_view record);
};

class MessageTable {
  public:
    // `sink` shows the boxes; `abort` is the orderly stop that a message with
    // style 16 triggers after it has been shown.
    MessageTable(platform::MessageSink& sink, std::function<void()> abort = {});

    void Clear() { table_.clear(); }
    void Add(ClsMsg msg);
    bool Empty() const { return table_.empty(); }
    std::size_t Size() const { return table_.size(); }
    const ClsMsg* Find(int32_t id) const;

    // Shows message `id` with "%1".."%5" replaced by r1..r5, in that order (a
    // replacement holding a later placeholder is filled again). The stored
    // style applies unless `style` is positive: a message stored with -2 then
    // takes the caller's style, any other shows message 90067 instead (or a
    // fixed text when 90067 is missing) and gives 0. A -2 message shown
    // without a caller's style gets a plain OK box. An empty table and an
    // unknown number show fixed texts and give 0. A box of style 16 (error
    // icon, OK only) runs the orderly stop after it has been shown. Gives the
    // answer, or 0 when nothing was answered.
    int ShowMessage(int32_t id, const std::string& r1 = "", const std::string& r2 = "",
                    const std::string& r3 = "", const std::string& r4 = "",
                    const std::string& r5 = "", int style = 0);

    // A plain message box with a fixed text (no lookup, no stop).
    int MsgBox(const std::string& text, int style, const std::string& title = "");

    platform::MessageSink& Sink() { return sink_; }
    void SetAbort(std::function<void()> abort) { abort_ = std::move(abort); }
    // Runs the orderly stop, when one is set.
    void Abort();

  private:
    platform::MessageSink& sink_;
    std::function<void()> abort_;
    std::unordered_map<int32_t, ClsMsg> table_;
};

}  // namespace xfr::services
