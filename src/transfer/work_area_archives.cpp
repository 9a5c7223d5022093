/*
 * Adapts the transfer layer's input-record and return-archive interfaces to one archive context.
 * WorkAreaInput reads the fields of one layout's work area. WorkAreaArchives routes each operation
 * on an archive number either to that archive's record object or to an archive-layer call made
 * under CurrentArchiveGuard. The constructor installs two hooks in the context's forced merge: one
 * hands the merge the pre-transfer image kept by KeepImage, the other lists the forced-data file's
 * reference entries. The destructor puts back the merge state saved at construction. The merge
 * flags are raised only around Changed and WriteDocument and are lowered again afterwards.
 */
#include "transfer/work_area_archives.hpp"

#include <cstdlib>

#include "archive/access_layer.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/number_helpers.hpp"
#include "archive/work_area_ops.hpp"

namespace xfr::transfer {

using archive::CurrentArchiveGuard;

std::string WorkAreaInput::Text(int iPrg, int iLen) const {
    return ctx_.Area(archive_).CampoString(iPrg, iLen, false);
}

std::string WorkAreaInput::TextAsWritten(int iPrg, int iLen) const {
    archive::ClsRs& rs = ctx_.Area(archive_);
    rs.SetUcaseString(false);
    std::string text = rs.CampoString(iPrg, iLen, false);
    // The switch is turned back on, not restored to its earlier value, so this read expects it to
    // be on when called.
    rs.SetUcaseString(true);
    return text;
}

SourceField WorkAreaInput::Field(int number) const {
    // The field number is looked up in the catalogue for this input's own layout; only its type
    // and bits are passed on.
    const archive::FieldEntry e = ctx_.catalogue.GetFieldEntry(archive_, number);
    return {e.type, e.bits};
}

WorkAreaArchives::WorkAreaArchives(archive::ArchiveContext& ctx, const ForcedData* forced)
    : ctx_(ctx), forced_(forced), saved_merge_(ctx.forced) {
    // The hook captures this and returns a pointer to the string held in images_. The pointer
    // stays valid until DropImage erases the entry, and a later KeepImage overwrites that same
    // string. An archive with no kept image gives nullptr.
    ctx_.forced.pre_transfer_record = [this](int a) -> const std::string* {
        const auto it = images_.find(a);
        return it == images_.end() ? nullptr : &it->second;
    };
    ctx_.forced.reference_fields =
        [this](int a) -> std::optional<std::vector<std::pair<int, std::string>>> {
        // std::nullopt (no forced data, or its reference part not parsed) is kept apart from an
        // empty vector (parsed, but with no entries for this archive).
        if (!forced_ || !forced_->ReferenceParsed()) return std::nullopt;
        std::vector<std::pair<int, std::string>> out;
        for (const ForcedEntry& e : forced_->ReferenceEntries(a))
            out.emplace_back(e.field, e.value);
        return out;
    };
}

WorkAreaArchives::~WorkAreaArchives() { ctx_.forced = saved_merge_; }

void WorkAreaArchives::SetMerge(bool merge_forced) {
    // Both flags always carry the same value; every caller in this file sets them true for one
    // archive call and then false.
    ctx_.forced.recording_forced = merge_forced;
    ctx_.forced.area_forced = merge_forced;
}

void WorkAreaArchives::ResetArea(int a) {
    // Record, position, changed mark and insert flag are all cleared, so the area reads as a new,
    // unpositioned record.
    archive::ClearArea(ctx_, a);
    archive::ClearAreaPosition(ctx_, a);
    archive::ClearAreaChanged(ctx_, a);
    ctx_.Area(a).SetAreaIns(false);
}

bool WorkAreaArchives::ReadKey1(int a) {
    CurrentArchiveGuard guard(ctx_, a);
    int is_new = 0;
    archive::ReadDocumentRecord(ctx_, 1, is_new);
    // True when ReadDocumentRecord left is_new at 0, i.e. the key-1 record of the current document
    // was read rather than started anew.
    return is_new == 0;
}

std::string WorkAreaArchives::Record(int a) { return archive::GetAreaRecord(ctx_, a); }
// The snapshot is what the pre_transfer_record hook returns for this archive until DropImage.
void WorkAreaArchives::KeepImage(int a) { images_[a] = Record(a); }
void WorkAreaArchives::DropImage(int a) { images_.erase(a); }

bool WorkAreaArchives::Changed(int a, bool merge_forced) {
    SetMerge(merge_forced);
    const bool changed = archive::AreaChanged(ctx_, a) != 0;
    SetMerge(false);
    return changed;
}

void WorkAreaArchives::Insert(int a) {
    CurrentArchiveGuard guard(ctx_, a);
    archive::InsertCurrentRecord(ctx_);
}

void WorkAreaArchives::Update(int a) {
    CurrentArchiveGuard guard(ctx_, a);
    archive::UpdateCurrentRecord(ctx_);
}

void WorkAreaArchives::NewRow(int a) {
    // The area is cleared before the guard makes it current; only then is the next row number
    // taken and a new record built on it.
    ResetArea(a);
    CurrentArchiveGuard guard(ctx_, a);
    archive::NextRowNumber(ctx_, a);
    archive::NewAreaRecord(ctx_, a);
}

bool WorkAreaArchives::ReadKey(int a, int key, const std::string& value) {
    CurrentArchiveGuard guard(ctx_, a);
    std::string position, key_out;
    // A failed read returns at once and leaves the area's changed mark and position as they were.
    if (archive::ReadEqual(ctx_, position, key, value, key_out) != 0) return false;
    // The changed mark is cleared so the record just read counts as unchanged, and its position is
    // stored for a later Update.
    archive::ClearAreaChanged(ctx_, a);
    archive::SetAreaPosition(ctx_, a, position);
    return true;
}

void WorkAreaArchives::SetRow(int a, const std::string& row) {
    // strtol skips leading blanks and stops at the first non-digit: "0012" gives 12, and text with
    // no digits gives row 0.
    archive::SetRowNumber(ctx_, a, std::strtol(row.c_str(), nullptr, 10));
}

std::string WorkAreaArchives::Text(int a, int iPrg, int iLen) {
    return ctx_.Area(a).CampoString(iPrg, iLen, false);
}

void WorkAreaArchives::SetText(int a, int iPrg, int iLen, bool bNumAscii, std::string value) {
    ctx_.Area(a).SetCampoString(iPrg, iLen, bNumAscii, value);
}

int16_t WorkAreaArchives::Integer(int a, int iPrg) { return ctx_.Area(a).CampoInteger(iPrg); }

void WorkAreaArchives::SetInteger(int a, int iPrg, int16_t value) {
    ctx_.Area(a).SetCampoInteger(iPrg, value);
}

void WorkAreaArchives::SetDouble(int a, int iPrg, int iDec, bool bAllDecimali, double value) {
    ctx_.Area(a).SetCampoDouble(iPrg, iDec, bAllDecimali, value);
}

void WorkAreaArchives::SetDate(int a, int iPrg, int iLen, std::string value) {
    ctx_.Area(a).SetCampoDate(iPrg, iLen, value);
}

void WorkAreaArchives::SetComboInteger(int a, int iIp, int iPrg, int16_t value) {
    ctx_.Area(a).SetCampoComboInteger(iIp, iPrg, value);
}

void WorkAreaArchives::SetComboString(int a, int iIp, int iPrg, int iLen, bool bNumAscii,
                                      std::string value) {
    ctx_.Area(a).SetCampoComboString(iIp, iPrg, iLen, bNumAscii, value);
}

FieldReading WorkAreaArchives::ReadField(int a, int field) {
    CurrentArchiveGuard guard(ctx_, a);
    archive::LoadFieldRegister(ctx_, a, field);
    FieldReading r;
    archive::ReadField(ctx_, r.value, r.text);
    return r;
}

void WorkAreaArchives::WriteFieldText(int a, int field, const std::string& text) {
    // With no archive given, the guard only restores whatever archive was current; the target
    // archive goes to WriteFieldText as an argument.
    CurrentArchiveGuard guard(ctx_);
    archive::WriteFieldText(ctx_, a, field, text);
}

void WorkAreaArchives::PrepareDocument(const std::vector<int>& archives) {
    ctx_.form.ColTabDb = archives;
    // The first listed archive becomes current before the buffers are prepared; an empty list
    // leaves archive 1 current.
    ctx_.current_archive = archives.empty() ? 1 : archives.front();
    archive::PrepareBuffers(ctx_);
}

void WorkAreaArchives::WriteDocument(bool merge_forced) {
    CurrentArchiveGuard guard(ctx_);
    SetMerge(merge_forced);
    archive::WriteDocument(ctx_);
    SetMerge(false);
}

}  // namespace xfr::transfer
