// The return's own records and files around a section's transfer: the status
// records, the return's type, the rows of an earlier transfer, the attachment
// copied beside the return and its forced-data file.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <system_error>

#include "archive/access_layer.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/codepage.hpp"
#include "platform/number_images.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "run/startup.hpp"
#include "run/transfer_run.hpp"
#include "services/record_locks.hpp"
#include "transfer/front_page.hpp"
#include "transfer/work_area_archives.hpp"

namespace xfr::run {
namespace {

using archive::CurrentArchiveGuard;

// Rows of an earlier transfer: the rows archive, the type part of the start
// key, the field tested and the value of the rows deleted.
struct RowsToDelete {
    int file_archive;
    int rows_archive;
    std::string_view start;
    int field;
    int value;
};
constexpr std::array<RowsToDelete, 3> kRowsToDelete{{
    {831, 326, "039326", 15, 2},
    {833, 128, "039128", 9, 1},
    {832, 290, "0402900001", 11, 1},
}};

}  // namespace

bool TransferRun::ReadStatusRecords() {
    ResetArea(ctx_, kStatusArchive, return_number_);
    const bool existed = ReadReturnRecord(ctx_, kStatusArchive);
    ResetArea(ctx_, kStampArchive, return_number_);
    ReadReturnRecord(ctx_, kStampArchive);
    archive::ClsRs& status = ctx_.Area(kStatusArchive);
    const bool override_on = status.CampoInteger(3304) == 1;
    rc_.DataBlocked = status.CampoString(1012, 1, false) == "X";
    rc_.BlockOverridden = rc_.DataBlocked && override_on;
    rc_.OverrideSwitch = override_on;
    return existed;
}

int TransferRun::ReturnTypeFromArchive(int record_type) {
    archive::ClsRs& front = ctx_.Area(kReturnsArchive);
    if (int a = front.CampoInteger(240)) return a;
    if (int b = front.CampoInteger(252)) return b;
    if (record_type != 0) return record_type;
    return 1;
}

bool TransferRun::IsDataFromTaxCalculation(int subject_type) {
    CurrentArchiveGuard guard(ctx_);
    auto integer_is = [&](int archive, int position, int value) {
        if (!ctx_.HasWorkArea(archive)) return false;
        ResetArea(ctx_, archive, return_number_);
        const bool found = ReadReturnRecord(ctx_, archive);
        const bool result = found && ctx_.Area(archive).CampoInteger(position) == value;
        ResetArea(ctx_, archive, return_number_);
        return result;
    };
    if (integer_is(72, 38, 3)) return true;
    if (subject_type == 1 && integer_is(44, 38, 3)) return true;
    return integer_is(40, 42, 1);
}

void TransferRun::DeleteSectionRows(const std::string& return_number, int file_archive) {
    const RowsToDelete* rows = nullptr;
    for (const RowsToDelete& r : kRowsToDelete) {
        if (r.file_archive == file_archive) rows = &r;
    }
    if (rows == nullptr || !ctx_.HasWorkArea(rows->rows_archive)) return;
    CurrentArchiveGuard guard(ctx_, rows->rows_archive);
    const std::string start = return_number + std::string(rows->start);
    std::vector<std::string> positions;
    std::string position, key_out;
    int16_t status = archive::ReadGreaterOrEqual(ctx_, position, 1, start, key_out);
    while (status == 0 && key_out.substr(0, 10) == start.substr(0, 10)) {
        if (archive::FieldValue(ctx_, rows->rows_archive, rows->field) == rows->value) {
            positions.push_back(position);
        }
        const std::string from = key_out;
        status = archive::ReadNext(ctx_, position, 1, from, key_out);
    }
    for (const std::string& p : positions) {
        std::string key;
        if (archive::ReadByPosition(ctx_, p, 1, key) == 0) archive::DeleteRecord(ctx_, p, 1);
    }
}

void TransferRun::SaveReturnTypes() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    ResetArea(ctx_, kReturnsArchive, return_number_);
    ReadReturnRecord(ctx_, kReturnsArchive);
    archive::ClsRs& front = ctx_.Area(kReturnsArchive);
    if (rc_.TypeSlotA != 0) front.SetCampoInteger(240, static_cast<int16_t>(rc_.TypeSlotA));
    if (rc_.TypeSlotB != 0) front.SetCampoInteger(252, static_cast<int16_t>(rc_.TypeSlotB));
    const bool a = front.CampoInteger(240) != 0, b = front.CampoInteger(252) != 0;
    front.SetCampoInteger(272, static_cast<int16_t>(a && b ? 2 : b ? 1 : 0));
    if (archive::AreaChanged(ctx_, kReturnsArchive) != 0) archive::UpdateCurrentRecord(ctx_);
    rc_.TypeSlotA = 0;
    rc_.TypeSlotB = 0;
}

void TransferRun::CopyReturnXml(const std::string& identity) {
    if (services_.preview) return;  // a preview leaves nothing behind
    std::string name = identity + ".XML";
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    // The name comes from the input file: one that could name a file outside
    // the input or the company folder is not copied.
    if (name.find_first_of("\\/:") != std::string::npos || name.find("..") != std::string::npos) {
        if (services_.notes) {
            *services_.notes << "xfr760: attachment " << platform::Cp1252ToUtf8(name)
                             << " not copied: the name leaves its folder\n";
        }
        return;
    }
    const auto from = state_.installation.HostPath(InputFolderWindows() + name);
    std::error_code ec;
    if (!from || !std::filesystem::is_regular_file(*from, ec)) return;
    // Mapped only when there is something to copy: finding the name in the
    // company folder reads the folder.
    const std::string folder = CompanyArchiveFolder(state_, state_.options.CompanyCode);
    const auto to = state_.installation.HostPath(folder + "\\" + name);
    if (to) {
        std::filesystem::copy_file(*from, *to, std::filesystem::copy_options::overwrite_existing,
                                   ec);
        if (!ec) return;
    }
    // The return is written all the same; the user is told which attachment
    // is missing from the company folder, and why.
    state_.messages.ShowMessage(kMsgAttachmentNotCopied, name, folder,
                                platform::ErrnoText(to ? ec.value() : ENOENT));
}

void TransferRun::SaveForced() {
    if (services_.preview) return;  // a preview leaves nothing behind
    if (!forced_.SaveForcedData(ForcedFileUnchanged())) state_.NoteForcedDataNotSaved();
    NoteForcedFileSeen();
}

void TransferRun::LoadForced() {
    // Under the lock held since the last load or save, the file is the one
    // mapped then and holds what this run left in it.
    const bool unchanged = ForcedFileUnchanged();
    if (!unchanged) {
        forced_.SetFile(services_.forced_file ? services_.forced_file(return_number_)
                                              : std::filesystem::path());
    }
    forced_.LoadForcedData(true, unchanged);
    NoteForcedFileSeen();
}

bool TransferRun::ForcedFileUnchanged() const {
    // A preview's lock may be taken inside the transaction it undoes.
    return !services_.preview && state_.options.LockReturns && !return_number_.empty() &&
           locks_.Held() == return_number_ && forced_return_ == return_number_ &&
           forced_releases_ == locks_.Releases();
}

void TransferRun::NoteForcedFileSeen() {
    if (!services_.preview && state_.options.LockReturns && !return_number_.empty() &&
        locks_.Held() == return_number_) {
        forced_return_ = return_number_;
        forced_releases_ = locks_.Releases();
    } else {
        forced_return_.clear();
    }
}

}  // namespace xfr::run
