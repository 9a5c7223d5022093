// The tax-calculation link program, run and waited for before the first record
// when the command line asks for it.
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

}  // namespace

void TransferRun::RunTaxLink() {
    const std::string link_folder =
        state_.options.ProgramDrive + "\\" + state_.paths.Root + "\\2020\\IMP-2020\\";
    const auto program = state_.installation.HostPath(link_folder + "XFRIMPMINI.EXE");
    std::error_code ec;
    if (!program || !std::filesystem::is_regular_file(*program, ec)) return;
    // The arguments exactly as received (argument 3 still with "~"), handed
    // as a vector: nothing of them is ever read by a shell.
    const CommandLineArgs& a = state_.args;
    std::vector<std::string> argv{program->string(), a.Arg(1), a.Arg(2), a.Arg(3),
                                  a.Arg(4),          "1",      a.Arg(7)};
    ProgramEnd end;
    if (services_.run_and_wait) {
        end = services_.run_and_wait(argv);
    } else if (auto handle = platform::StartProcess(argv, {}, &end.start_error)) {
        end.exit_status = platform::WaitProcess(*handle, std::chrono::milliseconds(250));
        end.started = true;
    }
    std::string shown = link_folder + "XFRIMPMINI";
    for (int i : {1, 2, 3, 4}) shown += " " + a.Arg(i);
    shown += " 1 " + a.Arg(7);
    if (!end.started) {
        state_.messages.ShowMessage(kMsgTaxLinkNotStarted, shown,
                                    platform::ErrnoText(end.start_error));
    } else if (end.exit_status != 0) {
        // The run goes on: what the link program does is its own concern,
        // but a failure of it is told, not passed over.
        state_.messages.ShowMessage(kMsgTaxLinkExitStatus, shown, std::to_string(end.exit_status));
    }
}

}  // namespace xfr::run
