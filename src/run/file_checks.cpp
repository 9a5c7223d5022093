// The checks of the input files made before any record is read.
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
#include "run/startup.hpp"
#include "run/transfer_run.hpp"
#include "services/record_locks.hpp"
#include "transfer/front_page.hpp"
#include "transfer/work_area_archives.hpp"

namespace xfr::run {

int TransferRun::CheckFiles() {
    int status = kFilesUsable;
    const std::string folder = InputFolderWindows();
    const auto host = state_.installation.HostPath(folder);
    // The lambda captures `folder` by reference, so it is only valid for the length of this call.
    FolderSearch search = [&](std::string_view name) {
        return state_.installation.FindFiles(folder + std::string(name) + ".*");
    };
    for (std::string_view name : CheckOrder()) {
        const InputFile* file = FindInputFile(name);
        // Every name in CheckOrder is also in the file table, so `file` is never null here. The 2
        // bytes added are the CR LF, because CheckSequentialFile counts the line end in the record
        // length.
        const long length = ctx_.catalogue.TableRecordLength(file->archive) + 2L;
        // The last failing check decides; the files refused for their
        // length are named in the report.
        int file_status = kFilesUsable;
        // When the input folder maps to no host path, no file is checked and every file stays
        // usable.
        if (host) CheckSequentialFile(*host, search, name, length, file_status, state_.messages);
        if (file_status == kFileLengthWrong) refused_files_.emplace_back(name);
        // The last failing file decides the result: a length error (1) on one file and an
        // extension (2) on a later one give 2.
        if (file_status != kFilesUsable) status = file_status;
    }
    // A needed conversion overrides every file status. Its message is shown only when PrintReport
    // is not "1".
    if (services_.conversion_needed && services_.conversion_needed()) {
        status = kConversionNeeded;
        if (state_.options.PrintReport != "1") state_.messages.ShowMessage(kMsgConversion);
    }
    return status;
}

}  // namespace xfr::run
