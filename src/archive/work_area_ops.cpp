// Module: Lib_GESBUF.
#include "archive/work_area_ops.hpp"

#include <algorithm>
#include <cstdio>

#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "services/message_table.hpp"

namespace xfr::archive {

namespace {

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// A value as the forced-data file records it: control characters other than
// the tab are blanks there.
std::string BlankControls(std::string s) {
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
    }
    return s;
}

// The forced-data merge: fields that the user changed by hand since the last
// transfer keep the value they had before this transfer.
std::string ForcedMergeRecord(ArchiveContext& ctx, int archive) {
    std::string current = GetAreaRecord(ctx, archive);
    const std::string* pre =
        ctx.forced.pre_transfer_record ? ctx.forced.pre_transfer_record(archive) : nullptr;
    if (!pre || !ctx.forced.reference_fields) return current;
    const auto fields = ctx.forced.reference_fields(archive);
    if (!fields) return current;
    CurrentArchiveGuard guard(ctx, archive);
    std::string merged = current;
    SetAreaRecord(ctx, archive, *pre);
    for (const auto& [field, text] : *fields) {
        LoadFieldRegister(ctx, archive, field);
        double value = 0;
        std::string old_text;
        ReadField(ctx, value, old_text);
        // The forced-data file records control characters as blanks.
        if (Trim(BlankControls(text)) != Trim(BlankControls(old_text))) {
            SetAreaRecord(ctx, archive, merged);
            WriteFieldValue(ctx, archive, field, value, old_text);
            merged = GetAreaRecord(ctx, archive);
            SetAreaRecord(ctx, archive, *pre);
        }
    }
    ClearAreaChanged(ctx, archive);
    if (merged != *pre) MarkAreaChanged(ctx, archive);
    return merged;
}

}  // namespace

int AreaChanged(ArchiveContext& ctx, int archive) {
    if (ctx.forced.recording_forced && ctx.forced.area_forced) {
        SetAreaRecord(ctx, archive, ForcedMergeRecord(ctx, archive));
    }
    return ctx.Area(archive).AreaUpd() ? -1 : 0;
}

void MarkAreaChanged(ArchiveContext& ctx, int archive) { ctx.Area(archive).SetAreaUpd(true); }
void ClearAreaChanged(ArchiveContext& ctx, int archive) { ctx.Area(archive).SetAreaUpd(false); }
void MarkAreaInserted(ArchiveContext& ctx, int archive) { ctx.Area(archive).SetAreaIns(true); }
void ClearArea(ArchiveContext& ctx, int archive) { ctx.Area(archive).SetValue(""); }
std::string GetAreaRecord(ArchiveContext& ctx, int archive) { return ctx.Area(archive).Value(); }

void SetAreaRecord(ArchiveContext& ctx, int archive, const std::string& record) {
    if (!record.empty() &&
        static_cast<int>(record.size()) != ctx.catalogue.TableRecordLength(archive) &&
        !ctx.catalogue.TableFileLength(archive)) {
        ctx.messages.ShowMessage(90004, std::to_string(archive));
    }
    ctx.Area(archive).SetValue(record);
}

void SetAreaRecordFitted(ArchiveContext& ctx, int archive, std::string record, int length) {
    record.resize(static_cast<std::size_t>(std::max(0, length)), '\0');
    ctx.Area(archive).SetValue(record);
}

int AreaDataLength(ArchiveContext& ctx, int archive) { return ctx.Area(archive).LenBuffer(); }

std::string GetAreaBytes(ArchiveContext& ctx, int archive, int position, int length) {
    return ctx.Area(archive).CampoMemo((position - 1) * 2, length);
}

void PutAreaBytes(ArchiveContext& ctx, int archive, int position, std::string_view bytes) {
    ClsRs& rs = ctx.Area(archive);
    std::string record = rs.Value();
    if (record.empty()) record.assign(static_cast<std::size_t>(rs.LenTable()), '\0');
    const std::size_t at = static_cast<std::size_t>(std::max(0, position - 1));
    if (at >= record.size()) return;
    record.replace(at, std::min(bytes.size(), record.size() - at),
                   bytes.substr(0, record.size() - at));
    rs.SetValue(record);
}

std::string GetAreaPosition(ArchiveContext& ctx, int archive) {
    return ctx.Area(archive).BtrRecIdx();
}

void SetAreaPosition(ArchiveContext& ctx, int archive, const std::string& position) {
    ctx.Area(archive).SetBtrRecIdx(position);
}

int AreaHasPosition(ArchiveContext& ctx, int archive) {
    return ctx.Area(archive).BtrRecIdx() != kEmptyPosition ? -1 : 0;
}

void ClearAreaPosition(ArchiveContext& ctx, int archive) {
    ctx.Area(archive).SetBtrRecIdx(kEmptyPosition);
}

void SetParentKey(ArchiveContext& ctx, int archive, std::string key) {
    ctx.Area(archive).SetKeyPadre(std::move(key));
}
std::string GetParentKey(ArchiveContext& ctx, int archive) { return ctx.Area(archive).KeyPadre(); }
void SetCustomKey(ArchiveContext& ctx, int archive, std::string key) {
    ctx.Area(archive).SetKeyCustom(std::move(key));
}
std::string GetCustomKey(ArchiveContext& ctx, int archive) { return ctx.Area(archive).KeyCustom(); }

void SetRowNumber(ArchiveContext& ctx, int archive, long row) {
    const int width = KeyShape(ctx, archive).last_length;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%0*ld", std::clamp(width, 0, 40), row);
    ctx.Area(archive).SetKeyMov(buf);
}

std::string GetRowNumber(ArchiveContext& ctx, int archive) { return ctx.Area(archive).KeyMov(); }

namespace {

// Writes `value` at the first segment of key `key`, for the key's length.
void WriteKeyBytes(ArchiveContext& ctx, int archive, int key, std::string value) {
    const int file = ctx.catalogue.TableFile(archive);
    const auto segs = ctx.catalogue.KeySegments(file, key);
    const KeyDescriptor* kd = ctx.catalogue.FindKey(file, key);
    if (segs.empty() || !kd) return;
    value.resize(static_cast<std::size_t>(std::max<int16_t>(0, kd->length)), '\0');
    PutAreaBytes(ctx, archive, segs.front().position, value);
}

}  // namespace

void NewAreaRecord(ArchiveContext& ctx, int archive) {
    const int len = ctx.catalogue.TableRecordLength(archive);
    std::string record(static_cast<std::size_t>(std::max(0, len)), '\0');
    if (!record.empty()) record[0] = 'I';
    ctx.Area(archive).SetValue(record);
    std::string key;
    {
        CurrentArchiveGuard guard(ctx, archive);
        key = DocumentKey(ctx, 1);
    }
    WriteKeyBytes(ctx, archive, 1, key);
}

void PutAreaKey(ArchiveContext& ctx, int archive, int key, std::string_view value) {
    std::string v(value);
    if (key == 1) {
        CurrentArchiveGuard guard(ctx, archive);
        v = DocumentKey(ctx, 1);
    }
    WriteKeyBytes(ctx, archive, key, v);
}

}  // namespace xfr::archive
