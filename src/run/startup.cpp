// Module: XFR760_.
#include "run/startup.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <system_error>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue.hpp"
#include "archive/sql_access.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "btrieve/server_settings.hpp"
#include "platform/codepage.hpp"
#include "platform/instance.hpp"
#include "platform/registry.hpp"
#include "run/control_report.hpp"
#include "run/preview_changes.hpp"
#include "run/preview_report.hpp"
#include "run/program_paths.hpp"
#include "run/progress_window.hpp"
#include "run/run_sign_in.hpp"
#include "run/transfer_run.hpp"
#include "services/installation_root.hpp"
#include "services/message_file.hpp"
#include "services/report_printing.hpp"
#include "services/user_link.hpp"
#include "transfer/derived_keys.hpp"
#include "transfer/description_lookups.hpp"
#include "transfer/forced_data.hpp"

namespace xfr::run {
namespace {

// A whole decimal number: an optional sign (when allowed) and at least one
// digit, nothing else. nullopt for anything else or on overflow.
std::optional<long long> WholeNumber(std::string_view text, bool allow_sign) {
    // Examples: "+12" with allow_sign gives 12; "-" and "" give nullopt; " 5" gives nullopt,
    // because a space is not a digit.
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
        // Tested before multiplying, so value * 10 + digit can never pass LLONG_MAX. For example,
        // "9223372036854775808" is refused. Because a negative value is built as a positive one,
        // LLONG_MIN is refused as well.
        if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The first character and a colon: "C\PROG" gives "C:". An empty argument gives ":".
std::string DriveOf(const std::string& arg) {
    std::string drive = arg.substr(0, 1);
    drive += ':';
    return drive;
}

// Gives 0 for text that is not a whole number or that falls outside int. For example, "abc" and
// "3000000000" give 0, while "-5" gives -5.
int IntegerArgument(const std::string& arg) {
    auto v = WholeNumber(arg, true);
    if (!v || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min()) {
        return 0;
    }
    return static_cast<int>(*v);
}

std::string Upper(std::string_view text) { return platform::UpperCp1252(text); }

const char* YesNo(bool b) { return b ? "true" : "false"; }

// Only the value is converted from Windows-1252 to UTF-8; the name is written as given.
void Line(std::ostream& out, std::string_view name, std::string_view value) {
    out << name << '=' << platform::Cp1252ToUtf8(value) << '\n';
}

// Records whether the folder holds "TABELLE.BTR" and a "*.VBP" file.
void RecordDeveloperSwitches(RunState& state, const std::string& folder) {
    // An empty folder means the current directory; when that cannot be read, nothing is recorded.
    // The loop ends at the first iteration error. The flags are only ever set, never cleared.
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

// Arguments are 1-based; index 0 and any index past the split give a shared empty string.
const std::string& CommandLineArgs::Arg(int i) const {
    static const std::string kEmpty;
    if (i < 1 || static_cast<std::size_t>(i) >= args.size()) return kEmpty;
    return args[static_cast<std::size_t>(i)];
}

// args always has max_count + 1 slots, with slot 0 unused. Each single space starts a new
// argument, so two spaces in a row give an empty one. A leading space makes argument 1 empty.
CommandLineArgs SplitCommandLine(std::string_view text, int max_count,
                                 std::string_view process_command_line) {
    CommandLineArgs result;
    if (max_count < 0) max_count = 0;
    result.args.assign(static_cast<std::size_t>(max_count) + 1, std::string());
    if (text.empty()) text = process_command_line;
    if (text.empty() || max_count == 0) return result;
    // "-EMBEDDING", in any letter case, is treated as no arguments at all: count stays 0.
    if (Upper(text) == "-EMBEDDING") return result;
    result.count = 1;
    for (char c : text) {
        if (c == ' ') {
            // Once max_count arguments are filled, the rest of the text is dropped; it is not
            // appended to the last argument.
            if (result.count + 1 > max_count) break;
            ++result.count;
        } else {
            result.args[static_cast<std::size_t>(result.count)] += c;
        }
    }
    return result;
}

// Arguments 1 to 10 are program drive, archive drive, input folder, company, the two section
// switches, print switch, tax link, user number and mode. Missing ones read as empty.
RunOptions MakeRunOptions(const CommandLineArgs& args) {
    RunOptions o;
    o.ProgramDrive = DriveOf(args.Arg(1));
    o.ArchiveDrive = DriveOf(args.Arg(2));

    std::string input = args.Arg(3);
    // '~' stands for a space inside the input argument, because a space would split it. For
    // example, "D:\DATI~2020" gives InputDrive "D" and InputFolder "\DATI 2020\".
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

    // Only digits, as a value from 1 to 999, are accepted, padded to three digits: "7" gives "007"
    // and "0007" gives "007". "0", "1000", "-5" and "abc" all give "001".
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
    // Only the exact text "1" turns the tax link on; "01" or " 1" do not.
    o.RunTaxLink = args.Arg(8) == "1";
    o.UserNumber = IntegerArgument(args.Arg(9));

    // Mode 2 is quiet and does not lock. Any user number makes the run quiet, and with mode 1 it
    // also drops the lock. For example, mode 0 with user 5 is quiet but locks, and mode 1 with
    // user 0 is not quiet and locks.
    int mode = IntegerArgument(args.Arg(10));
    o.QuietMode = mode == 2 || o.UserNumber != 0;
    o.LockReturns = !(mode == 2 || (mode == 1 && o.UserNumber != 0));
    return o;
}

// An argument that is empty or only spaces counts as missing; arguments 9 and 10 are never
// required.
bool RequiredArgumentMissing(const CommandLineArgs& args) {
    for (int i = 1; i <= 8; ++i) {
        if (args.Arg(i).find_first_not_of(' ') == std::string::npos) return true;
    }
    return false;
}

// Paths without a drive, under a fixed year folder. For example, root "XFR" gives
// "\XFR\2020\760-2020\ARCHIVI\LOG". Callers put the drive in front.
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
    return CompanyArchiveFolder(state.archive_drive, state.paths, company_code);
}

// rfind replaces only the last "xxx". For example, drive "E:" and code "012" give
// "E:\XFR\2020\760-2020\ARCHIVI\012". An empty code gives folder "001".
std::string CompanyArchiveFolder(std::string_view archive_drive, const RunPaths& paths,
                                 std::string_view company_code) {
    std::string folder = paths.CompanyFolderPattern;
    // The placeholder is the pattern's last component; an "xxx" that happens to
    // be part of the installation root is not a company code.
    std::size_t at = folder.rfind("xxx");
    if (at != std::string::npos) {
        folder.replace(at, 3, company_code.empty() ? std::string_view("001") : company_code);
    }
    return std::string(archive_drive) + folder;
}

// At least three digits, zero-padded: 7 gives "007", -7 gives "-007", 1234 gives "1234". The
// negation is done in long long, so INT_MIN does not overflow.
std::string UserNumberText(int user) {
    char buf[32];
    if (user < 0) {
        std::snprintf(buf, sizeof buf, "-%03lld", -static_cast<long long>(user));
    } else {
        std::snprintf(buf, sizeof buf, "%03d", user);
    }
    return buf;
}

// Returns an empty string for an unknown kind. As a side effect it creates the folder on the host
// whenever it maps, and any failure to create it is ignored.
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

    // A dot is added when it is missing: "TXT" and ".TXT" give the same name. For example, kind
    // kElabFolder, base "TRASF", user 5 gives "...\ELAB\TRASF005.TXT".
    std::string ext(extension);
    // An empty extension stays empty: "NAME." and "NAME" are one file on Windows.
    if (!ext.empty() && ext[0] != '.') ext.insert(ext.begin(), '.');

    std::string name = dir + std::string(base);
    if (!without_user) name += UserNumberText(state.current_user);
    return name + ext;
}

// One profile file per installation, in CFG, with no user number in its name; its errors go to
// LOG\PROFILE.
services::Profile RunProfile(const RunState& state) {
    return services::Profile(
        state.installation, WorkFileName(state, kCfgFolder, "PROFILE", ".INI", true),
        state.archive_drive + state.paths.LogFolder + "\\PROFILE\\LogProfileError.txt");
}

// The record manager exists from the session's start, so the steps of RunTransfer can call it
// before anything else is made.
RunSession::RunSession() : engine(std::make_unique<btrieve::Engine>()) {}

RunSession::~RunSession() {
    // The run's objects go in the reverse order of their making; the work
    // areas and the catalogue last but one, the record manager last.
    sql.reset();
    forced.reset();
    report.reset();
    progress.reset();
    if (ctx) archive::CloseAllArchives(*ctx);
    ctx.reset();
    catalogue.reset();
    link.reset();
}

// The lambda keeps pointers to session.link and session.previous_company, so the session must
// outlive these settings. previous_company is read at each call, so a folder chosen later by
// ConversionNeeded is seen.
archive::ArchiveSettings MakeArchiveSettings(const RunState& state, RunSession& session) {
    archive::ArchiveSettings s;
    s.installation = &state.installation;
    s.archive_drive = state.archive_drive;
    s.root = state.paths.Root;
    s.year_folder = state.paths.YearFolder;
    s.archive_folder = state.paths.ArchiveFolder;
    s.tables_folder = state.paths.TablesFolder;
    s.cfg_folder = state.paths.CfgFolder;
    s.company_folder_pattern = state.paths.CompanyFolderPattern;
    s.company_code = state.options.CompanyCode;
    s.company_archive_folder = CompanyArchiveFolder(state, state.options.CompanyCode);
    s.user_number = state.current_user;
    if (session.link) {
        if (auto shared = session.link->ProgramRecord(16, 0)) {
            s.shared_db_folder = shared->ArchiveDrive + shared->CompletePath;
        }
        services::UserLink* link = session.link.get();
        std::string* company = &session.previous_company;
        s.foreign_archive_path = [link, company](std::string_view code, std::string_view file) {
            ProgramLookup programs = [link](int program,
                                            int year) -> std::optional<ProgramLocation> {
                auto r = link->ProgramRecord(program, year);
                if (!r) return std::nullopt;
                return ProgramLocation{r->ArchiveDrive, r->CompletePath};
            };
            return ForeignArchivePath(code, file, programs, *company);
        };
    }
    return s;
}

namespace {

constexpr const char* kProgressCaption = "Trasf. Dati da Contabilita' a VODARUZ EZ-2020";
constexpr int kMsgArgumentMissing = 95148;
constexpr int kMsgArchiveFolderMissing = 95149;

bool IsFolder(const RunState& state, const std::string& windows_path) {
    auto host = state.installation.HostPath(windows_path);
    std::error_code ec;
    return host && std::filesystem::is_directory(*host, ec);
}

// A Windows path with no host mapping becomes a path under "/nonexistent" that still names it,
// rather than an empty path.
std::filesystem::path HostOrNowhere(const RunState& state, const std::string& windows_path) {
    auto host = state.installation.HostPath(windows_path);
    return host ? *host : std::filesystem::path("/nonexistent") / windows_path;
}

// The conversion check: true when the previous year's returns must be
// converted before a transfer.
bool ConversionNeeded(RunState& state, RunSession& session) {
    // Checks in order, each able to end with false: the flag file, the first record of work area
    // 70 (field 76), the previous-year program record, its program file, and table 201's file
    // name. Only a company folder holding a non-empty file whose first record can be read gives
    // true.
    archive::ArchiveContext& ctx = *session.ctx;
    const auto flag = state.installation.HostPath(state.archive_drive + state.paths.ArchiveFolder +
                                                  "\\FLAGCONV.TXT");
    std::error_code ec;
    if (flag && std::filesystem::exists(*flag, ec)) return false;
    if (ctx.HasWorkArea(70)) {
        archive::CurrentArchiveGuard guard(ctx, 70);
        archive::SuppressErrorsGuard quiet(ctx);
        std::string position, key;
        if (archive::ReadFirst(ctx, position, 1, key) == 0 && ctx.Area(70).CampoInteger(76) != 0) {
            return false;
        }
    }
    if (!session.link) return false;
    auto previous = session.link->ProgramRecord(4, 2);
    if (!previous) return false;
    if (!previous->External) {
        const auto program = state.installation.HostPath(previous->Drive + previous->CompletePath +
                                                         "\\" + previous->FileName);
        if (!program || !std::filesystem::exists(*program, ec)) return false;
    }
    const std::string file_name =
        ctx.catalogue.HasTable(201)
            ? ctx.catalogue.GetFileDescriptor(ctx.catalogue.TableFile(201)).TrimmedName()
            : std::string();
    if (file_name.empty()) return false;
    const std::string archives = previous->ArchiveDrive + previous->CompletePath + "\\ARCHIVI\\";
    const auto host = state.installation.HostPath(archives);
    if (!host) return false;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(*host, ec), end; !ec && it != end;
         it.increment(ec)) {
        entries.push_back(*it);
    }
    // Directory order is unspecified, so folders are tried by name to make the choice repeatable.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& entry : entries) {
        if (!entry.is_directory(ec)) continue;
        const std::string folder = platform::Utf8ToCp1252(entry.path().filename().string());
        if (!session.link->MayUseCompanyFolder(folder, 4, 2, false)) continue;
        const auto file = state.installation.HostPath(archives + folder + "\\" + file_name);
        if (!file || !std::filesystem::is_regular_file(*file, ec) ||
            std::filesystem::file_size(*file, ec) == 0) {
            continue;
        }
        // Set before the file is opened, so after a scan that finds nothing it holds the last
        // folder that was tried.
        session.previous_company = folder;
        char block[btrieve::kPositionBlockSize] = {};
        // The open call takes the file name NUL-terminated, with its length capped at 255.
        std::string key = file->string() + '\0';
        uint32_t length = 0;
        if (ctx.engine.Call(btrieve::kOpOpen, block, nullptr, &length, key.data(),
                            static_cast<uint8_t>(std::min<std::size_t>(key.size(), 255)),
                            -2) != 0) {
            continue;
        }
        std::string record(4096, '\0');
        std::string k(255, '\0');
        length = static_cast<uint32_t>(record.size());
        const int16_t s =
            ctx.engine.Call(btrieve::kOpGetFirst, block, record.data(), &length, k.data(), 255, 0);
        // The file is closed whatever GetFirst returned; only GetFirst's status decides the
        // result.
        length = 0;
        ctx.engine.Call(btrieve::kOpClose, block, nullptr, &length, nullptr, 0, 0);
        if (s == 0) return true;
    }
    return false;
}

// The description of an input field from the print layout 955.
std::string DescriptionFrom955(archive::ArchiveContext& ctx, int archive_number, int field) {
    // The layout area is cleared both before and after, so neither a previous record nor this one
    // is left in it. Gives an empty string when the area is missing or the key finds nothing.
    constexpr int kLayout = 955;
    if (!ctx.HasWorkArea(kLayout)) return {};
    archive::CurrentArchiveGuard guard(ctx, kLayout);
    archive::ClearArea(ctx, kLayout);
    std::string position, key_out;
    std::string text;
    if (archive::ReadEqual(ctx, position, 2, FieldDescriptionKey(archive_number, field), key_out) ==
        0) {
        text = FieldDescriptionFromRecord(archive::GetAreaRecord(ctx, kLayout));
    }
    archive::ClearArea(ctx, kLayout);
    return text;
}

// The end of a preview: the archive files it made are removed, and its
// report is written where the user asked.
void FinishPreview(RunState& state, RunSession& session, RunPreview& preview) {
    // Output goes to the preview terminal, else to the notes stream, else to a discarded local
    // stream. Each problem the report gives shows a warning and marks the input as not read, which
    // makes ExitStatusOfRun give kExitStopped.
    PreviewHeading heading;
    heading.company = state.options.CompanyCode;
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &heading.now);
    heading.archives_left = preview.RemoveCreatedArchives();
    std::ostream* terminal = session.preview_terminal ? session.preview_terminal : session.notes;
    std::ostringstream none;
    for (const std::string& problem :
         WritePreviewReport(preview, heading, session.preview, state.options.PrintReport == "1",
                            terminal ? *terminal : none)) {
        state.messages.MsgBox(problem, platform::kMbOk | platform::kMbIconWarning);
        state.shortfalls.input_not_read = true;
    }
}

}  // namespace

// Ends with kNoInstallRoot, kStopped or kNoUser at the step that fails, and kDone after the
// transfer run. The cleanup steps it registers hold references to `session`, so the caller must
// clear them before the session ends.
RunOutcome RunTransfer(RunState& state, RunSession& session, std::string_view command_line) {
    // 1. The command line.
    state.args = SplitCommandLine(command_line, 10);
    state.options = MakeRunOptions(state.args);
    state.archive_drive = state.options.ArchiveDrive;
    if (state.show_options) ShowRunOptions(*state.show_options, state.args, state.options);

    // 2. The installation root on the archive drive.
    platform::Registry registry(state.installation.RegistryFile());
    std::string root =
        services::ReadInstallRoot(registry, state.options.ArchiveDrive, state.messages);
    // An empty root means the installation root could not be read; nothing has been started yet.
    if (root.empty()) return RunOutcome::kNoInstallRoot;

    // 3. The run's folders and switches.
    state.paths = MakeRunPaths(root);
    state.main_archive = 1;
    if (state.options.QuietMode) state.suppress_messages = true;
    if (state.show_options) ShowRunPaths(*state.show_options, state);

    // The report of an earlier run stays where it is until this run
    // creates its own (step 14): a run that stops before then leaves it,
    // and its summary says that it wrote none.
    // A preview writes no report of its own: the earlier one stays too.

    // 4. The record manager client starts afresh; its status does not matter.
    {
        // The reset's status is ignored; the call runs for its effect alone.
        char block[btrieve::kPositionBlockSize] = {};
        uint32_t length = 0;
        session.engine->Call(btrieve::kOpReset, block, nullptr, &length, nullptr, 0, 0);
    }
    // Archive drives kept on a server: one that cannot be reached (or
    // refuses the login) stops the run before any record is read.
    session.engine->SetArchiveServers(btrieve::ArchiveServersOf(state.installation));
    // Any non-zero status stops the run, with the status and the engine's reason in the error box.
    if (std::string why; const int16_t st = session.engine->CheckServers(&why)) {
        state.messages.Sink().Show(
            "Server degli archivi non disponibile (stato " + std::to_string(st) + "): " + why,
            platform::kMbIconError, "xfr760");
        return RunOutcome::kStopped;
    }

    // 5. and 6. The sign-in and the table update, on the program's drive.
    session.link = std::make_unique<services::UserLink>(MakeUserLinkEnvironment(state));
    const SignInOutcome signed_in = SignInAndUpdateTables(state, *session.link);
    switch (signed_in) {
        case SignInOutcome::kReady:
            break;
        case SignInOutcome::kRefused:
            // End of run: nothing transferred, no report file.
            return RunOutcome::kNoUser;
        case SignInOutcome::kStopped:
            return RunOutcome::kStopped;
    }

    // 7. The progress window.
    session.progress = std::make_unique<FrmElab>(state.messages);
    session.progress->LoadFormElabora(kProgressCaption, false,
                                      state.options.ProgramDrive + state.paths.YearFolder);
    // Registered only once the window exists; a run that stops earlier has no form to unload.
    state.cleanup.unload_forms = [&session] {
        if (session.progress) session.progress->UnloadFormElabora();
    };

    // 8. The catalogues, the work areas and their switches.
    session.catalogue = std::make_unique<archive::Catalogue>(
        *session.engine, state.messages, services::MessageLoader(*session.engine, state.messages));
    // The field vectors are read from the program drive, the catalogues from the archive drive's
    // tables folder.
    const auto vectors = HostOrNowhere(state, state.options.ProgramDrive + state.paths.YearFolder);
    const auto tables = HostOrNowhere(state, state.archive_drive + state.paths.TablesFolder);
    // Both field vectors load before either catalogue; the first one that fails stops the run.
    for (const char* name : {"760", "TCO"}) {
        if (!session.catalogue->LoadFieldVector(name, vectors)) return RunOutcome::kStopped;
    }
    for (const char* name : {"760", "TCO"}) {
        if (!session.catalogue->LoadCatalogue(name, tables)) return RunOutcome::kStopped;
    }
    session.ctx = std::make_unique<archive::ArchiveContext>(
        *session.engine, *session.catalogue, state.messages, MakeArchiveSettings(state, session));
    archive::ArchiveContext& ctx = *session.ctx;
    ctx.main_archive = state.main_archive;
    ctx.suppress_errors = state.suppress_messages;
    ctx.CreateWorkAreas();
    ctx.SetAreaSwitches(true, true);
    transfer::InstallKeyFieldDeriver(ctx);
    state.cleanup.release_work_areas = [&session] {
        if (session.ctx) session.ctx->ReleaseWorkAreas();
    };
    state.cleanup.close_archives = [&session] {
        if (session.ctx) archive::CloseAllArchives(*session.ctx);
    };
    // This step closes the control report, when there is one.
    state.cleanup.release_catalogue = [&session] {
        if (session.report) session.report->Close();
    };

    // 9. Every argument 1 to 8 is needed, unless the caller asked for quiet.
    if (!state.options.QuietMode && RequiredArgumentMissing(state.args)) {
        state.messages.ShowMessage(kMsgArgumentMissing);
        return RunOutcome::kStopped;
    }
    // 10. The archive folder.
    if (!IsFolder(state, state.archive_drive + state.paths.ArchiveFolder)) {
        state.messages.ShowMessage(kMsgArchiveFolderMissing, "ARCHIVI",
                                   state.archive_drive + state.paths.YearFolder);
        return RunOutcome::kStopped;
    }
    // 11. No user: nothing is transferred and no report file is made.
    if (state.current_user == 0) {
        session.progress->UnloadFormElabora();
        return RunOutcome::kNoUser;
    }

    // 12. The SQL access object.
    services::UserLink* link = session.link.get();
    archive::SqlProgramLookup programs =
        [link](int program, int year) -> std::optional<archive::SqlProgramInfo> {
        auto r = link->ProgramRecord(program, year);
        if (!r) return std::nullopt;
        return archive::SqlProgramInfo{r->ArchiveDrive, r->CompletePath, r->name};
    };
    const archive::SqlAccessContext sql_context =
        archive::SqlContextForInstallation(state.installation, state.messages, programs);
    session.sql = std::make_unique<archive::ClsAccessoAdo>(sql_context);
    session.sql->SetApplication(37, 0);

    // 13. The forced-data source tag, the company, the archive drive of the
    // command line again.
    state.forced_source_tag = std::string(transfer::kForcedSourceTransfer);
    session.forced = std::make_unique<transfer::ForcedData>(state.messages);
    session.forced->SetSourceTag(transfer::kForcedSourceTransfer);
    state.archive_drive = state.options.ArchiveDrive;
    ctx.settings.archive_drive = state.archive_drive;
    ctx.settings.company_code = state.options.CompanyCode;
    ctx.settings.company_archive_folder = CompanyArchiveFolder(state, state.options.CompanyCode);
    ctx.settings.user_number = state.current_user;

    // Room to write, checked once before anything is written: below 64 KB
    // nothing could be written whole, and the run stops here, before its
    // report, with the archives as they were.
    if (!archive::RoomToRun(ctx, ctx.settings.company_archive_folder)) {
        state.messages.MsgBox("Trasferimento non eseguito: spazio libero insufficiente sul disco " +
                                  state.archive_drive + ".",
                              platform::kMbOk | platform::kMbIconWarning);
        return RunOutcome::kStopped;
    }

    // 14. The report file.
    session.report =
        std::make_unique<ControlReport>(state.messages, [&ctx](int archive_number, int field) {
            return DescriptionFrom955(ctx, archive_number, field);
        });
    // A preview writes no control report: its lines go into the change report.
    if (session.preview.empty()) CreateControlReport(*session.report, state);
    state.outputs.report = session.report.get();
    state.outputs.report_name = ControlReportFileName(state);
    if (session.report->IsOpen()) state.outputs.report_file = session.report->File();

    // 15. The field descriptions, read only; the status does not matter.
    {
        // Table 955 is opened quietly, for DescriptionFrom955 to use later.
        archive::SuppressErrorsGuard quiet(ctx);
        if (ctx.catalogue.HasTable(955)) {
            archive::OpenArchiveFile(ctx, ctx.catalogue.TableFile(955), -2);
        }
    }

    // 16. The transfer run.
    TransferServices services;
    // Deferred: the check runs only when the transfer run calls it.
    services.conversion_needed = [&state, &session] { return ConversionNeeded(state, session); };
    // Without program record (4, 1), the forced-data files are looked for on the archive drive,
    // under the year folder.
    const auto program = link->ProgramRecord(4, 1);
    const std::string program_drive = program ? program->ArchiveDrive : state.archive_drive;
    const std::string complete_path = program ? program->CompletePath : state.paths.YearFolder;
    // The company folder of the forced-data files is mapped once for the run
    // (the run's archives lie in it): a return's file that is there under
    // its own name is found with one look, any other is mapped in full.
    auto forced_folder = std::make_shared<std::optional<std::filesystem::path>>();
    services.forced_file = [&state, program_drive, complete_path,
                            forced_folder](const std::string& number) {
        const std::string name = transfer::ForcedDataFileName(
            program_drive, complete_path,
            transfer::ForcedDataFolder(transfer::kForcedSourceTransfer, state.options.CompanyCode),
            number);
        const std::size_t slash = name.rfind('\\');
        std::error_code ec;
        if (!*forced_folder) {
            auto folder = state.installation.HostPath(name.substr(0, slash));
            if (folder && std::filesystem::is_directory(*folder, ec)) *forced_folder = *folder;
        }
        if (*forced_folder) {
            std::filesystem::path file =
                **forced_folder / platform::Cp1252ToUtf8(name.substr(slash + 1));
            // Any entry that exists under the name, even a broken link, counts as found. Otherwise
            // the whole Windows name is mapped.
            const auto status = std::filesystem::symlink_status(file, ec);
            if (!ec && status.type() != std::filesystem::file_type::not_found) return file;
        }
        auto host = state.installation.HostPath(name);
        return host ? *host : std::filesystem::path();
    };
    services.user_alias = link->Preferences().alias;
    // One connection for the run's region and province lookups.
    auto lookups = std::make_shared<transfer::DescriptionLookups>(sql_context);
    services.region = [lookups](const std::string& code) { return lookups->Region(code); };
    services.province = [lookups](const std::string& code) { return lookups->Province(code); };
    // `program` is copied into the lambda. outputs.pdf changes only when printing gives a PDF
    // path.
    services.print_report = [&state, program](const std::filesystem::path& report) {
        platform::Registry reg(state.installation.RegistryFile());
        services::PrintServices print(state.messages, state.installation, reg,
                                      program ? program->Drive : state.options.ProgramDrive,
                                      program ? program->name : std::string());
        if (auto pdf =
                services::PrintTextReport(print, report, false, state.options.ProgramDrive)) {
            state.outputs.pdf = *pdf;
        }
    };
    services.progress = session.progress.get();
    services.notes = session.notes;
    // The preview lives until after the run, so that FinishPreview can remove the archives it
    // created.
    std::unique_ptr<RunPreview> preview;
    if (!session.preview.empty()) {
        preview = std::make_unique<RunPreview>(ctx, [&ctx](int archive_number, int field) {
            return DescriptionFrom955(ctx, archive_number, field);
        });
        services.preview = preview.get();
    }
    TransferRun run(state, ctx, *session.report, *session.forced, std::move(services));
    run.Run();
    if (preview) FinishPreview(state, session, *preview);
    return RunOutcome::kDone;
}

// Before any session exists it checks, in order, the instance lock and the default printer; each
// failure gives its own exit status. `env.has_default_printer` replaces the system check when it
// is set.
MainResult Main(RunState& state, const MainEnvironment& env) {
    MainResult result;
    platform::SingleInstanceLock lock(state.installation.RunFolder() / "xfr760.lock");
    if (!lock.Held()) {
        // A lock error other than 0 means the lock file could not be made; Held() false with no
        // error means another instance holds it.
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
        // Said, not silent: a scheduler's log shows why nothing was done.
        state.messages.MsgBox("Il programma \xe8 gi\xe0 in esecuzione su questa installazione (" +
                                  platform::Utf8ToCp1252(state.installation.Prefix().string()) +
                                  "): questa esecuzione termina senza trasferire nulla.",
                              platform::kMbOk | platform::kMbIconWarning);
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

    // Set only once the lock and printer checks have passed, so callers can tell whether a
    // transfer was attempted.
    result.run_called = true;
    {
        RunSession session;
        session.notes = env.notes;
        session.preview = env.preview;
        session.preview_terminal = env.preview_terminal;
        result.outcome = RunTransfer(state, session, env.command_line);
        // The report's counts outlive the session, for the run's summary.
        if (state.outputs.report != nullptr) {
            state.outputs.counts = state.outputs.report->counts();
            state.outputs.report = nullptr;
        }
        // Read from the counts after the copy, so it still works with no report; with no report it
        // uses whatever counts the state already held.
        state.shortfalls.records_held_elsewhere = state.outputs.counts.by_status[kReportOtherUser];
        // An aborted run returns here, before the cleanup steps below and the outcome mapping.
        if (state.abort.Ran()) {
            result.exit_status = kExitAborted;
            return result;
        }

        // End of process, whatever the run did.
        RunStepIgnoringErrors(state.cleanup.close_archives);
        RunStepIgnoringErrors(state.cleanup.unload_forms);
        RunStepIgnoringErrors(state.cleanup.end_user_program);
        // The steps name the session's objects, which end here.
        state.cleanup = CleanupSteps{};
    }

    // Every outcome but kDone exits with kExitStopped; kDone takes its status from the run's
    // shortfalls.
    switch (result.outcome) {
        case RunOutcome::kNoInstallRoot:
        case RunOutcome::kStopped:
        case RunOutcome::kNoUser:
            result.exit_status = kExitStopped;
            break;
        case RunOutcome::kDone:
            result.exit_status = ExitStatusOfRun(state.shortfalls);
            break;
        case RunOutcome::kNotAvailable:
            // RunTransfer never ends so; a run that did nothing did not succeed.
            result.exit_status = kExitStopped;
            break;
    }
    return result;
}

// The first match wins. For example, 3 records not written and 2 held elsewhere give
// kExitNotWritten; a full disk outranks both.
int ExitStatusOfRun(const RunShortfalls& shortfalls) {
    if (shortfalls.input_not_read || shortfalls.stopped_by_full_disk) return kExitStopped;
    if (shortfalls.records_not_written > 0) return kExitNotWritten;
    if (shortfalls.records_held_elsewhere > 0) return kExitHeldElsewhere;
    return kExitDone;
}

void ShowRunOptions(std::ostream& out, const CommandLineArgs& args, const RunOptions& o) {
    // The count is the raw split count; all ten arguments are listed even when fewer were given.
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
    // Derived from the company code and paths at the time of printing; it is not a stored field.
    Line(out, "CompanyArchiveFolder", CompanyArchiveFolder(state, state.options.CompanyCode));
    Line(out, "SuppressMessages", YesNo(state.suppress_messages));
}

}  // namespace xfr::run
