#include "run/XFR760_.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <system_error>

#include "platform/codepage.hpp"
#include "platform/instance.hpp"
#include "platform/registry.hpp"
#include "services/Lib_REGISTRY.hpp"

namespace xfr::run {
namespace {

// A whole decimal number: an optional sign (when allowed) and at least one
// digit, nothing else. nullopt for anything else or on overflow.
std::optional<long long> WholeNumber(std::string_view text, bool allow_sign) {
    std::size_t i = 0;
    bool negative = false;
    if (allow_sign && !text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size()) return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::string DriveOf(const std::string& arg) {
    std::string drive = arg.substr(0, 1);
    drive += ':';
    return drive;
}

int IntegerArgument(const std::string& arg) {
    auto v = WholeNumber(arg, true);
    if (!v || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min()) {
        return 0;
    }
    return static_cast<int>(*v);
}

std::string Upper(std::string_view text) { return platform::UpperCp1252(text); }

const char* YesNo(bool b) { return b ? "true" : "false"; }

void Line(std::ostream& out, std::string_view name, std::string_view value) {
    out << name << '=' << platform::Cp1252ToUtf8(value) << '\n';
}

// Records whether the folder holds "TABELLE.BTR" and a "*.VBP" file.
void RecordDeveloperSwitches(RunState& state, const std::string& folder) {
    std::error_code ec;
    std::filesystem::path dir =
        folder.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(folder);
    if (ec) return;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (platform::WildcardMatch("TABELLE.BTR", name)) state.dev_tables_here = true;
        if (platform::WildcardMatch("*.VBP", name)) state.dev_project_here = true;
    }
}

}  // namespace

const std::string& CommandLineArgs::Arg(int i) const {
    static const std::string kEmpty;
    if (i < 1 || static_cast<std::size_t>(i) >= args.size()) return kEmpty;
    return args[static_cast<std::size_t>(i)];
}

CommandLineArgs SplitCommandLine(std::string_view text, int max_count,
                                 std::string_view process_command_line) {
    CommandLineArgs result;
    if (max_count < 0) max_count = 0;
    result.args.assign(static_cast<std::size_t>(max_count) + 1, std::string());
    if (text.empty()) text = process_command_line;
    if (text.empty() || max_count == 0) return result;
    if (Upper(text) == "-EMBEDDING") return result;
    result.count = 1;
    for (char c : text) {
        if (c == ' ') {
            if (result.count + 1 > max_count) break;
            ++result.count;
        } else {
            result.args[static_cast<std::size_t>(result.count)] += c;
        }
    }
    return result;
}

RunOptions MakeRunOptions(const CommandLineArgs& args) {
    RunOptions o;
    o.ProgramDrive = DriveOf(args.Arg(1));
    o.ArchiveDrive = DriveOf(args.Arg(2));

    std::string input = args.Arg(3);
    for (char& c : input) {
        if (c == '~') c = ' ';
    }
    o.InputDrive = input.substr(0, 1);
    std::size_t slash = input.find('\\');
    if (slash == std::string::npos) {
        o.InputFolder = "\\";
    } else {
        o.InputFolder = input.substr(slash);
        if (o.InputFolder.back() != '\\') o.InputFolder += '\\';
    }

    const std::string& company = args.Arg(4);
    auto number = WholeNumber(company, false);
    if (number && *number > 0 && *number <= 999) {
        std::string padded = "000" + company;
        o.CompanyCode = padded.substr(padded.size() - 3);
    } else {
        o.CompanyCode = "001";
    }

    o.SectionSwitch1 = args.Arg(5);
    o.SectionSwitch2 = args.Arg(6);
    o.PrintReport = args.Arg(7);
    o.RunTaxLink = args.Arg(8) == "1";
    o.UserNumber = IntegerArgument(args.Arg(9));

    int mode = IntegerArgument(args.Arg(10));
    o.QuietMode = mode == 2 || o.UserNumber != 0;
    o.LockReturns = !(mode == 2 || (mode == 1 && o.UserNumber != 0));
    return o;
}

bool RequiredArgumentMissing(const CommandLineArgs& args) {
    for (int i = 1; i <= 8; ++i) {
        if (args.Arg(i).find_first_not_of(' ') == std::string::npos) return true;
    }
    return false;
}

RunPaths MakeRunPaths(std::string_view root) {
    RunPaths p;
    p.Root = std::string(root);
    p.YearFolder = "\\" + p.Root + "\\2020\\760-2020";
    p.ArchiveFolder = p.YearFolder + "\\ARCHIVI";
    p.LogFolder = p.ArchiveFolder + "\\LOG";
    p.ElabFolder = p.ArchiveFolder + "\\ELAB";
    p.TmpFolder = p.ArchiveFolder + "\\TMP";
    p.CfgFolder = p.ArchiveFolder + "\\CFG";
    p.CompanyFolderPattern = p.ArchiveFolder + "\\xxx";
    p.TablesFolder = p.YearFolder + "\\TABELLE";
    return p;
}

std::string CompanyArchiveFolder(const RunState& state, std::string_view company_code) {
    std::string folder = state.paths.CompanyFolderPattern;
    // The placeholder is the pattern's last component; an "xxx" that happens to
    // be part of the installation root is not a company code.
    std::size_t at = folder.rfind("xxx");
    if (at != std::string::npos) {
        folder.replace(at, 3, company_code.empty() ? std::string_view("001") : company_code);
    }
    return state.archive_drive + folder;
}

std::string UserNumberText(int user) {
    char buf[32];
    if (user < 0) {
        std::snprintf(buf, sizeof buf, "-%03lld", -static_cast<long long>(user));
    } else {
        std::snprintf(buf, sizeof buf, "%03d", user);
    }
    return buf;
}

std::string WorkFileName(const RunState& state, int kind, std::string_view base,
                         std::string_view extension, bool without_user) {
    const std::string* folder = nullptr;
    switch (kind) {
        case kLogFolder:
            folder = &state.paths.LogFolder;
            break;
        case kElabFolder:
            folder = &state.paths.ElabFolder;
            break;
        case kTmpFolder:
            folder = &state.paths.TmpFolder;
            break;
        case kCfgFolder:
            folder = &state.paths.CfgFolder;
            break;
        default:
            return {};
    }
    std::string dir = state.archive_drive + *folder;
    if (auto host = state.installation.HostPath(dir)) {
        std::error_code ec;
        std::filesystem::create_directories(*host, ec);
    }
    dir += '\\';

    std::string ext(extension);
    // An empty extension stays empty: "NAME." and "NAME" are one file on Windows.
    if (!ext.empty() && ext[0] != '.') ext.insert(ext.begin(), '.');

    std::string name = dir + std::string(base);
    if (!without_user) name += UserNumberText(state.current_user);
    return name + ext;
}

services::Profile RunProfile(const RunState& state) {
    return services::Profile(
        state.installation, WorkFileName(state, kCfgFolder, "PROFILE", ".INI", true),
        state.archive_drive + state.paths.LogFolder + "\\PROFILE\\LogProfileError.txt");
}

RunOutcome RunTransfer(RunState& state, std::string_view command_line) {
    // 1. The command line.
    state.args = SplitCommandLine(command_line, 10);
    state.options = MakeRunOptions(state.args);
    state.archive_drive = state.options.ArchiveDrive;
    if (state.show_options) ShowRunOptions(*state.show_options, state.args, state.options);

    // 2. The installation root on the archive drive.
    platform::Registry registry(state.installation.RegistryFile());
    std::string root =
        services::ReadInstallRoot(registry, state.options.ArchiveDrive, state.messages);
    if (root.empty()) return RunOutcome::kNoInstallRoot;

    // 3. The run's folders and switches.
    state.paths = MakeRunPaths(root);
    state.main_archive = 1;
    if (state.options.QuietMode) state.suppress_messages = true;
    if (state.show_options) ShowRunPaths(*state.show_options, state);

    // The record manager, the sign-in, the table update, the catalogues and
    // the transfer itself come next; this build stops here.
    return RunOutcome::kNotAvailable;
}

MainResult Main(RunState& state, const MainEnvironment& env) {
    MainResult result;
    platform::SingleInstanceLock lock(state.installation.RunFolder() / "xfr760.lock");
    if (!lock.Held()) {
        if (lock.Error() != 0) {
            // Not a second instance: the prefix is not writable. Say so, rather
            // than end as silently as a second instance does.
            state.messages.MsgBox(
                "Impossibile creare il file di blocco " +
                    platform::Utf8ToCp1252(
                        (state.installation.RunFolder() / "xfr760.lock").string()) +
                    ": " + std::strerror(lock.Error()),
                platform::kMbOk | platform::kMbIconError);
            result.exit_status = kExitNoLockFile;
            return result;
        }
        result.exit_status = kExitSecondInstance;
        return result;
    }
    bool printer =
        env.has_default_printer ? env.has_default_printer() : platform::HasDefaultPrinter();
    if (!printer) {
        state.messages.MsgBox("Non esiste nessuna Stampante Predefinita nel Sistema",
                              platform::kMbOk | platform::kMbIconError);
        result.exit_status = kExitNoPrinter;
        return result;
    }
    RecordDeveloperSwitches(state, env.current_folder);

    result.run_called = true;
    result.outcome = RunTransfer(state, env.command_line);
    if (state.abort.Ran()) {
        result.exit_status = kExitAborted;
        return result;
    }

    // End of process, whatever the run did.
    RunStepIgnoringErrors(state.cleanup.close_archives);
    RunStepIgnoringErrors(state.cleanup.unload_forms);
    RunStepIgnoringErrors(state.cleanup.end_user_program);

    switch (result.outcome) {
        case RunOutcome::kNoInstallRoot:
            result.exit_status = kExitStopped;
            break;
        case RunOutcome::kNotAvailable:
            result.exit_status = kExitNotAvailable;
            break;
    }
    return result;
}

void ShowRunOptions(std::ostream& out, const CommandLineArgs& args, const RunOptions& o) {
    out << "ArgumentCount=" << args.count << '\n';
    for (int i = 1; i <= 10; ++i) Line(out, "Argument" + std::to_string(i), args.Arg(i));
    Line(out, "ProgramDrive", o.ProgramDrive);
    Line(out, "ArchiveDrive", o.ArchiveDrive);
    Line(out, "InputDrive", o.InputDrive);
    Line(out, "InputFolder", o.InputFolder);
    Line(out, "CompanyCode", o.CompanyCode);
    Line(out, "SectionSwitch1", o.SectionSwitch1);
    Line(out, "SectionSwitch2", o.SectionSwitch2);
    Line(out, "PrintReport", o.PrintReport);
    Line(out, "RunTaxLink", YesNo(o.RunTaxLink));
    Line(out, "UserNumber", std::to_string(o.UserNumber));
    Line(out, "QuietMode", YesNo(o.QuietMode));
    Line(out, "LockReturns", YesNo(o.LockReturns));
}

void ShowRunPaths(std::ostream& out, const RunState& state) {
    const RunPaths& p = state.paths;
    Line(out, "Root", p.Root);
    Line(out, "YearFolder", p.YearFolder);
    Line(out, "ArchiveFolder", p.ArchiveFolder);
    Line(out, "LogFolder", p.LogFolder);
    Line(out, "ElabFolder", p.ElabFolder);
    Line(out, "TmpFolder", p.TmpFolder);
    Line(out, "CfgFolder", p.CfgFolder);
    Line(out, "CompanyFolderPattern", p.CompanyFolderPattern);
    Line(out, "TablesFolder", p.TablesFolder);
    Line(out, "CompanyArchiveFolder", CompanyArchiveFolder(state, state.options.CompanyCode));
    Line(out, "SuppressMessages", YesNo(state.suppress_messages));
}

}  // namespace xfr::run
