// xfr760-admin check [--prefix P] [ARGS...]: checks an installation in one
// pass, the way a run of xfr760 with the same arguments would meet it, and
// says per item that it holds or what is wrong and how to mend it.
//
// Items, in order: the prefix, the drive mapping, the registry file, the
// catalogue, the message file, the user store with the access code, the
// default printer, the SQL settings and the server they name, the free space
// of the archive drive and the archives of the company (each file checked as
// xbutil -verify checks it). An item that needs one before it that failed is
// not checked and counts as not holding.
//
// The check reads and does not change the installation, with one exception
// the run shares: the first SQL connection through ODBC writes the
// installation's odbcinst.ini when it has none ($XFR760_PREFIX/odbc).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/catalogue.hpp"
#include "archive/catalogue_source.hpp"
#include "archive/sql_access.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/codepage.hpp"
#include "platform/installation.hpp"
#include "platform/instance.hpp"
#include "platform/message_box.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"
#include "run/run_state.hpp"
#include "run/startup.hpp"
#include "services/installation_root.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"
#include "services/user_component.hpp"
#include "services/user_store.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/sample_sources.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: xfr760-admin check [--prefix P] [ARGS...]\n"
    "\n"
    "Checks the installation with prefix P (default $XFR760_PREFIX, else\n"
    "$HOME/.xfr760) for a run of xfr760 with the arguments ARGS (its ten\n"
    "arguments as the suite passes them; default C: X:, company 001) and prints\n"
    "one line per item: \"ok\" and what was found, or \"FAILED\" with what is wrong\n"
    "and a line \"mend:\" that says how to put it right. Items: prefix, drives,\n"
    "registry, catalogue, messages, user store, printer, sql, free space,\n"
    "archives (every archive of the company, as xbutil -verify checks it).\n"
    "  --prefix P  the installation prefix\n"
    "Exit status: 0 every item holds, 1 an item does not, 2 wrong usage.\n"
    "See also: man xfr760-admin\n";

// Prints the problem together with the usage; CmdCheck returns its result for wrong usage.
int Usage(const std::string& problem) { return UsageError("xfr760-admin check", problem, kUsage); }

// Below this many free bytes the run warns at every insert (message 90041).
constexpr std::uint64_t kFreeSpaceWanted = archive::kFreeSpaceLow;
// Messages of the start-up that a message file must hold.
constexpr int kStartUpMessages[] = {95148, 95149};

// Roots, folders and catalogue messages are held in cp1252 and are converted before they are
// printed.
std::string Utf8(const std::string& cp1252) { return platform::Cp1252ToUtf8(cp1252); }

// A message of several lines on one line of the listing.
std::string OneLine(const std::string& text) {
    // Carriage returns are dropped and each newline becomes " / " unless it is the last character,
    // e.g. "a\r\nb\n" gives "a / b".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') continue;
        if (text[i] == '\n') {
            if (i + 1 < text.size()) out += " / ";
        } else {
            out += text[i];
        }
    }
    return out;
}

// A record-manager status of a file that cannot be checked, in words.
std::string StatusWords(int16_t status) {
    // Only three statuses get words; any other status is printed as its number.
    switch (status) {
        case btrieve::kNotABtrieveFile:
            return "not a record-manager file";
        case btrieve::kFileNotFound:
            return "not found";
        case btrieve::kIoError:
            return "read error";
        default:
            return "status " + std::to_string(status);
    }
}

// The outcome of one item.
struct Item {
    // The name is not owned; every caller passes a string literal.
    const char* name;
    bool ok = false;
    // False only for an item that was skipped because an earlier item failed.
    bool checked = true;
    std::string what;  // found, or what is wrong
    std::string mend;  // how to put it right (not for ok)
};

// Prints each item as soon as it is reported, so the listing follows the order of the calls in
// CmdCheck. Every item that is not ok counts as a failure, skipped ones included.
class Report {
  public:
    void Ok(const char* name, std::string what) { Print({name, true, true, std::move(what), {}}); }
    void Failed(const char* name, std::string what, std::string mend) {
        Print({name, false, true, std::move(what), std::move(mend)});
    }
    void Skipped(const char* name, const char* needs) {
        Print({name, false, false, std::string("not checked: needs ") + needs, {}});
    }
    bool AllHold() const { return failed_ == 0; }
    int Failures() const { return failed_; }

  private:
    void Print(const Item& item) {
        if (!item.ok) ++failed_;
        // The status word fills a 7-wide column and the name an 11-wide one. The mend line leaves
        // both columns blank, so it sits under the description.
        std::printf("%-7s %-11s %s\n",
                    item.ok        ? "ok"
                    : item.checked ? "FAILED"
                                   : "SKIPPED",
                    item.name, item.what.c_str());
        if (!item.mend.empty()) std::printf("%-7s %-11s mend: %s\n", "", "", item.mend.c_str());
    }
    int failed_ = 0;
};

struct Options {
    std::optional<fs::path> prefix;
    std::vector<std::string> run_args;
};

// Returns an empty string on success, otherwise the problem to print with the usage. Each word
// other than --prefix is a run argument, and a repeated --prefix keeps the last folder given.
std::string ParseOptions(const std::vector<std::string>& args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--prefix") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return "--prefix needs a folder";
            o.prefix = args[++i];
        } else {
            o.run_args.push_back(args[i]);
        }
    }
    if (o.run_args.size() > 10) return "ARGS are at most the ten arguments of the run";
    // A single argument is refused because MakeRunOptions needs both the program drive and the
    // archive drive, e.g. "C:" alone.
    if (o.run_args.size() == 1) return "ARGS start with the program and the archive drive";
    return {};
}

// What the items find and hand on to the items after them.
struct Found {
    // Empty until the prefix holds, and reset again when a drive has no folder. Every item after
    // the drives tests it indirectly through root, which is set only when it is present.
    std::optional<platform::Installation> installation;
    std::string prefix_source;
    run::RunOptions options;
    // Set only by CheckRegistry on success. The catalogue, user store, free space and archives
    // items skip without it.
    std::optional<std::string> root;  // installation root of the archive drive
    run::RunPaths paths;
    // Set before the catalogue is loaded, so the messages item runs even when the catalogue fails.
    std::optional<fs::path> tables;  // host folder of the tables
    bool catalogue_ok = false;
    // Filled only when the store opens and holds the program record; the sql item needs it.
    std::unique_ptr<services::UserStore> store;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// ---- the items ---------------------------------------------------------------

void CheckPrefix(Report& report, Found& f, const Options& o) {
    fs::path prefix;
    // Order of precedence: --prefix, then a non-empty XFR760_PREFIX, then the Installation
    // default. The source is kept so the listing can say where the folder came from.
    if (o.prefix) {
        prefix = *o.prefix;
        f.prefix_source = "--prefix";
    } else if (std::string env = platform::EnvironmentValue("XFR760_PREFIX"); !env.empty()) {
        prefix = env;
        f.prefix_source = "XFR760_PREFIX";
    } else {
        prefix = platform::Installation::FromEnvironment().Prefix();
        f.prefix_source = "the default";
    }
    std::error_code ec;
    prefix = fs::absolute(prefix, ec);
    const std::string shown = prefix.string() + " (" + f.prefix_source + ")";
    if (!fs::is_directory(prefix, ec)) {
        report.Failed("prefix", shown + " is not a folder",
                      "set XFR760_PREFIX (or --prefix) to the installation's folder, or make one "
                      "(xfr760-admin sample DIR lays out a sample installation)");
        return;
    }
    // Both write and search permission are needed, because the run creates files inside the
    // prefix.
    if (::access(prefix.c_str(), W_OK | X_OK) != 0) {
        report.Failed(
            "prefix", shown + " cannot be written (the run keeps its log and lock there)",
            "give the user who runs xfr760 write access: chmod u+w " + Quote(prefix.string()));
        return;
    }
    f.installation.emplace(prefix);
    report.Ok("prefix", shown);
}

void CheckDrives(Report& report, Found& f) {
    if (!f.installation) return report.Skipped("drives", "prefix");
    std::vector<std::string> missing, found;
    // Only the first character of each drive is used; CmdCheck has already checked that it is a
    // letter.
    std::vector<char> letters = {f.options.ProgramDrive[0], f.options.ArchiveDrive[0]};
    for (char letter : letters) {
        const fs::path folder = f.installation->DriveFolder(letter);
        std::error_code ec;
        const std::string drive = std::string(1, letter) + ":";
        if (fs::is_directory(folder, ec)) {
            found.push_back(drive + " " + fs::canonical(folder, ec).string());
        } else {
            missing.push_back(drive + " (" + folder.string() + ")");
        }
        // When both drives share a letter, e.g. "C:" and "C:", that folder is checked only once.
        if (letters[0] == letters[1]) break;
    }
    if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
        // The mend example takes the folder of the first missing drive.
        const fs::path example = f.installation->DriveFolder(missing.front()[0]);
        // Resetting the installation makes the registry item, and through it every later one that
        // needs the root, report "not checked".
        f.installation.reset();
        report.Failed("drives", "no folder for " + list,
                      "map the drive to its folder: ln -s /srv/FOLDER " + Quote(example.string()) +
                          " (or mkdir -p it)");
        return;
    }
    std::string list;
    for (const auto& d : found) list += (list.empty() ? "" : ", ") + d;
    report.Ok("drives", list);
}

void CheckRegistry(Report& report, Found& f) {
    if (!f.installation) return report.Skipped("registry", "drives");
    const fs::path file = f.installation->RegistryFile();
    const std::string drive = f.options.ArchiveDrive;
    // One mend serves all three failures below.
    const std::string mend = "record the installation root of " + drive + " in " + file.string() +
                             ": under [" + std::string(services::kInstallRootKey) +
                             "] the value \"" + drive + "\"=\"ROOT\" (the root folder's name on " +
                             drive + ")";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        report.Failed("registry", file.string() + " not found", mend);
        return;
    }
    platform::Registry registry(file);
    std::optional<std::string> root = registry.GetString(services::kInstallRootKey, drive);
    if (!root || root->empty()) {
        report.Failed("registry",
                      "no installation root for drive " + drive + " in " + file.string(), mend);
        return;
    }
    // The year folder is derived from the root by MakeRunPaths and looked up on the archive drive.
    // A root that names no existing folder fails here instead of in a later item.
    run::RunPaths paths = run::MakeRunPaths(*root);
    std::optional<fs::path> year = f.installation->HostPath(drive + paths.YearFolder);
    if (!year || !fs::is_directory(*year, ec)) {
        report.Failed("registry",
                      "the root " + Utf8(*root) + " of " + drive + " has no folder " +
                          Utf8(drive + paths.YearFolder),
                      "correct the root in " + file.string() +
                          ", or install the return program's folders under it");
        return;
    }
    // Root and paths are handed on only when the year folder exists.
    f.root = *root;
    f.paths = paths;
    report.Ok("registry", "root of " + drive + " is " + Utf8(*root) + " (" + file.string() + ")");
}

// The catalogue vectors of the program drive and the tables of the archive
// drive, loaded as the run loads them, then checked as `catalog check`
// checks sources.
void CheckCatalogue(Report& report, Found& f) {
    if (!f.root) return report.Skipped("catalogue", "registry");
    // The vectors lie in the year folder of the program drive and the tables in the tables folder
    // of the archive drive. HostPath gives no path when a drive has no mapping.
    const std::string vectors_win = f.options.ProgramDrive + f.paths.YearFolder;
    const std::string tables_win = f.options.ArchiveDrive + f.paths.TablesFolder;
    const auto vectors = f.installation->HostPath(vectors_win);
    const auto tables = f.installation->HostPath(tables_win);
    const std::string mend =
        "install the catalogue: the vectors VET_*.TAB and ILI_*.TAB in " + Utf8(vectors_win) +
        ", the tables FIL_, IND_, TAB_, CMB_ and MSGTAB.BTR in " + Utf8(tables_win) +
        " (xfr760-admin catalog build SRC OUT builds them from sources)";
    if (!vectors || !tables) {
        report.Failed("catalogue", "its folders lie on drives without a mapping", mend);
        return;
    }
    f.tables = *tables;
    platform::CapturingMessageSink sink;
    bool stopped = false;
    services::MessageTable messages(sink, [&] { stopped = true; });
    btrieve::Engine engine;
    archive::CatalogueSource source;
    // Both catalogues must load, "760" first. The capturing sink keeps the messages shown on the
    // way, and the last one is added to the failure as its reason.
    for (const char* name : {"760", "TCO"}) {
        archive::Catalogue catalogue(engine, messages, services::MessageLoader(engine, messages));
        if (!catalogue.LoadFieldVector(name, *vectors) || !catalogue.LoadCatalogue(name, *tables) ||
            stopped) {
            std::string why =
                sink.shown.empty() ? "" : ": " + OneLine(Utf8(sink.shown.back().text));
            report.Failed("catalogue", std::string("catalogue ") + name + " cannot be loaded" + why,
                          mend);
            return;
        }
        source.catalogues.push_back(archive::CatalogueToSource(name, catalogue));
    }
    std::vector<services::ClsMsg> list;
    // The status is ignored here; CheckMessages reads the same file and judges it.
    services::LoadMessages(engine, *tables / "MSGTAB.BTR", list);
    source.messages = archive::MessagesToSource(list);
    // The places the program addresses come with its sample sources
    // (required.txt, requirements.tsv): the installed catalogue must describe
    // them all.
    std::string places = "the places the program addresses not checked: no sample sources found";
    if (std::optional<fs::path> src = FindSampleSources()) {
        std::vector<std::string> errors;
        // Only the requirements are taken from the sample sources, and their reading errors are
        // dropped. Without sample sources the requirement list stays empty and the listing says
        // so.
        source.requirements = archive::ReadCatalogueSource(*src / "catalog", errors).requirements;
        places = "every one of " + std::to_string(source.requirements.size()) +
                 " places the program addresses described";
    }
    std::vector<std::string> problems = archive::CheckCatalogueSource(source);
    if (!problems.empty()) {
        // At most five problems are listed, e.g. seven give the first five followed by "; ...".
        std::string what = std::to_string(problems.size()) + " problem(s): " + problems.front();
        for (std::size_t i = 1; i < problems.size() && i < 5; ++i) what += "; " + problems[i];
        if (problems.size() > 5) what += "; ...";
        report.Failed("catalogue", what,
                      "correct the catalogue sources (xfr760-admin catalog check SRC) and "
                      "build and install the catalogue again");
        return;
    }
    std::size_t layouts = 0;
    for (const auto& c : source.catalogues) layouts += c.tables.size();
    f.catalogue_ok = true;
    report.Ok("catalogue", "760 and TCO, " + std::to_string(layouts) + " layouts, " + places +
                               " (" + vectors->string() + ", " + tables->string() + ")");
}

void CheckMessages(Report& report, Found& f) {
    // Needs only the tables folder, not a catalogue that loaded.
    if (!f.tables) return report.Skipped("messages", "catalogue");
    const fs::path file = *f.tables / "MSGTAB.BTR";
    const std::string mend =
        "install the message file MSGTAB.BTR of the catalogue build (xfr760-admin catalog "
        "build SRC OUT writes it) in " +
        f.tables->string();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        report.Failed("messages", file.string() + " not found", mend);
        return;
    }
    btrieve::Engine engine;
    std::vector<services::ClsMsg> list;
    const int status = services::LoadMessages(engine, file, list);
    // Reading counts as complete only when LoadMessages ends at end of file and finds at least one
    // message.
    if (status != btrieve::kEndOfFile || list.empty()) {
        report.Failed("messages",
                      file.string() + " cannot be read (status " + std::to_string(status) + ", " +
                          std::to_string(list.size()) + " messages)",
                      mend);
        return;
    }
    std::string lacking;
    // Each start-up message id is looked for separately, so the failure names every id that is
    // missing.
    for (int id : kStartUpMessages) {
        const bool present = std::any_of(list.begin(), list.end(),
                                         [id](const services::ClsMsg& m) { return m.Id == id; });
        if (!present) lacking += (lacking.empty() ? "" : ", ") + std::to_string(id);
    }
    if (!lacking.empty()) {
        report.Failed("messages", file.string() + " lacks message(s) " + lacking, mend);
        return;
    }
    report.Ok("messages", std::to_string(list.size()) + " messages (" + file.string() + ")");
}

// The store the run opens when the suite starts it without a user: the
// archive drive's root folder.
void CheckUserStore(Report& report, Found& f) {
    if (!f.root) return report.Skipped("user store", "registry");
    // The folder is the archive drive followed by the root, e.g. "X:" and "ROOT" give "X:\ROOT".
    const std::string folder = f.options.ArchiveDrive + "\\" + *f.root;
    const std::optional<fs::path> host = f.installation->HostPath(folder);
    const std::string create = "create it: xfr760-admin users setup-sample " + Quote(Utf8(folder)) +
                               " " + f.options.ArchiveDrive + " " + Utf8(*f.root) +
                               " (or users create and add-program)";
    std::error_code ec;
    // The store file must exist before opening is tried, so a missing store gets its own failure
    // and mend.
    if (!host || !fs::is_regular_file(*host / services::kUserStoreFile, ec)) {
        report.Failed(
            "user store",
            "no user store " + std::string(services::kUserStoreFile) + " in " + Utf8(folder),
            create);
        return;
    }
    const fs::path code_file = services::AccessCodeFile(*f.installation);
    const std::string code = services::ReadAccessCode(*f.installation);
    std::string error;
    auto store = services::OpenCheckedStore(*f.installation, code, folder, error);
    if (!store) {
        // The mend depends on the cause: the access code file is missing, the file lacks the key,
        // or the code does not open the store.
        std::string mend;
        if (!fs::exists(code_file, ec)) {
            mend = "write the access code the store was made with into " + code_file.string() +
                   ": [UserManagement] AccessCode=NNNNNN (chmod 600)";
        } else if (code.empty()) {
            mend =
                "add the key AccessCode=NNNNNN (the store's access code) to the section "
                "[UserManagement] of " +
                code_file.string();
        } else {
            mend = "put the access code the store was made with into " + code_file.string() +
                   ", or make the store again with the installation's code";
        }
        report.Failed("user store", Utf8(error), mend);
        return;
    }
    const std::string key = services::ProgramKey(4, 1);
    if (!store->ProgramByKey(key)) {
        report.Failed("user store", "no record of program " + key + " in " + Utf8(folder),
                      "add it: xfr760-admin users add-program " + Quote(Utf8(folder)) +
                          " 760 2020 7602020 --drive C: --archive-drive " + f.options.ArchiveDrive +
                          " --path '\\" + Utf8(*f.root) + "\\2020\\760-2020'");
        return;
    }
    report.Ok("user store", host->string() + ", access code of " + code_file.string() +
                                " accepted, program " + key + " recorded");
    // The store is kept only after the program record is found, so the sql item skips in every
    // other case.
    f.store = std::move(store);
}

void CheckPrinter(Report& report) {
    // Independent of the other items. The printer source is reported in the order LPDEST, PRINTER,
    // then the CUPS default.
    if (!platform::HasDefaultPrinter()) {
        report.Failed("printer", "no default printer (the run stops with exit status 4)",
                      "set LPDEST (or PRINTER) to a printer's name in the run's environment, or "
                      "choose a CUPS default: lpoptions -d NAME");
        return;
    }
    std::string what = "default printer";
    if (std::string v = platform::EnvironmentValue("LPDEST"); !v.empty()) {
        what += " " + v + " (LPDEST)";
    } else if (std::string p = platform::EnvironmentValue("PRINTER"); !p.empty()) {
        what += " " + p + " (PRINTER)";
    } else {
        what += " of CUPS";
    }
    report.Ok("printer", what);
}

// ServerConfig.ini of the shared tables' program (QSTAB) and one query of the
// region table through the connection it names, as the run's lookups make it.
void CheckSql(Report& report, Found& f) {
    // Needs the opened store, because the SQL context looks up program records through it.
    if (!f.store) return report.Skipped("sql", "user store");
    services::UserStore& store = *f.store;
    const std::string key = services::ProgramKey(37, 0);
    if (!store.ProgramByKey(key)) {
        report.Failed("sql", "no record of program " + key + " (the shared tables) in the store",
                      "add it: xfr760-admin users add-program STORE QSTAB - 37 --drive " +
                          f.options.ArchiveDrive + " --path '\\" + Utf8(*f.root) + "\\QSBD'");
        return;
    }
    platform::CapturingMessageSink sink;
    services::MessageTable messages(sink, [] {});
    btrieve::Engine engine;
    // Messages are loaded only when the tables folder is known. They let the SQL layer's messages
    // reach the capturing sink, whose first message explains a failure.
    if (f.tables) services::LoadMessages(engine, *f.tables / "MSGTAB.BTR", messages);
    // Captures the store by reference; the store stays in Found for the whole of this function,
    // while the lookup is in use.
    archive::SqlProgramLookup programs =
        [&store](int program, int year) -> std::optional<archive::SqlProgramInfo> {
        auto p = store.ProgramByKey(services::ProgramKey(program, year));
        if (!p) return std::nullopt;
        return archive::SqlProgramInfo{p->archive_drive, p->complete_path, p->name};
    };
    archive::ClsAccessoAdo sql(
        archive::SqlContextForInstallation(*f.installation, messages, programs));
    sql.SetApplication(37, 0);
    const std::string config = Utf8(sql.ServerConfigPath());
    const std::string query = "SELECT * FROM " + sql.PrepareTable("QSBD2004TAB", "T130Regioni");
    std::optional<archive::SqlRecordset> rs = sql.EseguiQuery(query);
    // The password in the connection string is masked before it is printed.
    const std::string connection = Utf8(archive::MaskConnectionPassword(sql.ConnectionString()));
    // A query that fails and one that returns no regions both count as failure, with different
    // reasons.
    if (!rs || rs->RecordCount() == 0) {
        std::string why = rs ? "the region table T130Regioni is empty" : "the query failed";
        if (!sink.shown.empty()) why += ": " + OneLine(Utf8(sink.shown.front().text));
        report.Failed("sql", why + " (settings " + config + ", connection " + connection + ")",
                      "correct " + config +
                          " (TipoSql, MachineName, SqlUser, SqlPwd, SqliteFile; see "
                          "xfr760-admin(1)) or start the server it names; for the embedded "
                          "catalogue: xfr760-admin sql-catalog shared-tables.sql FILE");
        return;
    }
    report.Ok("sql", std::to_string(rs->RecordCount()) + " regions through " + connection + " (" +
                         config + ")");
}

void CheckFreeSpace(Report& report, Found& f) {
    if (!f.root) return report.Skipped("free space", "registry");
    const std::string folder = f.options.ArchiveDrive + f.paths.ArchiveFolder;
    std::optional<fs::path> host = f.installation->HostPath(folder);
    // Unknown free space covers both a drive without a mapping and a failure of FreeDiskSpace.
    std::optional<std::uint64_t> free = host ? platform::FreeDiskSpace(*host) : std::nullopt;
    if (!free) {
        report.Failed("free space", "the free space of " + Utf8(folder) + " cannot be told",
                      "make sure the folder exists (see archives)");
        return;
    }
    // Amounts are whole KiB by integer division, e.g. 1536000 bytes show as 1500 KiB.
    const std::string amount = std::to_string(*free / 1024) + " KiB free on " + host->string();
    if (*free < kFreeSpaceWanted) {
        report.Failed("free space",
                      "only " + amount + " (the run warns below " +
                          std::to_string(kFreeSpaceWanted / 1024) +
                          " KiB and writes nothing below " +
                          std::to_string(archive::kFreeSpaceNone / 1024) + " KiB)",
                      "free space on that disk, or move the archive drive to a larger one");
        return;
    }
    report.Ok("free space", amount);
}

// Every archive file of the company's folder, checked as xbutil -verify does.
void CheckArchives(Report& report, Found& f) {
    if (!f.root) return report.Skipped("archives", "registry");
    const std::string archive_folder = f.options.ArchiveDrive + f.paths.ArchiveFolder;
    const std::string company_folder =
        run::CompanyArchiveFolder(f.options.ArchiveDrive, f.paths, f.options.CompanyCode);
    std::error_code ec;
    const auto archives = f.installation->HostPath(archive_folder);
    if (!archives || !fs::is_directory(*archives, ec)) {
        report.Failed("archives", "no archive folder " + Utf8(archive_folder),
                      "create it with its folders LOG, ELAB, TMP, CFG and the company folders, "
                      "as the return program's installation leaves them");
        return;
    }
    const auto folder = f.installation->HostPath(company_folder);
    if (!folder || !fs::is_directory(*folder, ec)) {
        report.Failed("archives",
                      "no folder " + Utf8(company_folder) + " for company " + f.options.CompanyCode,
                      "create the company in the return program, or mkdir " +
                          Quote(folder ? folder->string() : Utf8(company_folder)));
        return;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(*folder, ec)) {
        std::string ext = e.path().extension().string();
        // The extension is upper-cased, so ".btr" and ".BTR" both count. Only regular files are
        // collected, and they are sorted so the listing is stable.
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (ext == ".BTR" && e.is_regular_file(ec)) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> damaged;
    for (const fs::path& file : files) {
        std::string problems;
        const int16_t status = btrieve::VerifyFile(file.string(), &problems);
        // A file is damaged if verifying returns a status other than ok or reports any problem.
        // Only the first line of the problems is shown.
        if (status != btrieve::kOk || !problems.empty()) {
            std::string first = problems.substr(0, problems.find('\n'));
            damaged.push_back(file.filename().string() + " (" +
                              (status != btrieve::kOk ? StatusWords(status)
                                                      : std::string("index or record damaged")) +
                              (first.empty() ? "" : ": " + first) + ")");
        }
    }
    if (!damaged.empty()) {
        std::string list;
        for (const auto& d : damaged) list += (list.empty() ? "" : "; ") + d;
        report.Failed("archives",
                      std::to_string(damaged.size()) + " of " + std::to_string(files.size()) +
                          " archives of " + folder->string() + " damaged: " + list,
                      "restore them from a backup, or save the records that still read "
                      "(xbutil -save FILE OUT) and load them into a new file (xbutil -clone, "
                      "xbutil -load); xbutil -verify FILE lists every problem");
        return;
    }
    // A company folder without archives still holds, with a note that the first run creates them.
    report.Ok("archives", std::to_string(files.size()) + " archives of company " +
                              f.options.CompanyCode + " sound (" + folder->string() + ")" +
                              (files.empty() ? ": the first run creates them" : ""));
}

}  // namespace

int CmdCheck(const std::vector<std::string>& raw) {
    if (auto done =
            HelpOrUnknownOption(raw, "xfr760-admin check", kUsage, {"--prefix"}, {"--prefix"})) {
        return *done;
    }
    Options o;
    // Parsing runs on the arguments after the end-of-options marker is removed, so the run's own
    // arguments are not taken for options.
    if (std::string problem = ParseOptions(WithoutEndOfOptions(raw), o); !problem.empty()) {
        return Usage(problem);
    }
    std::vector<std::string> args = o.run_args;
    // Without ARGS the run is taken as "C: X:".
    if (args.empty()) args = {"C:", "X:"};
    std::string command_line;
    // The arguments are joined by spaces, converted to cp1252 and split again into at most ten,
    // the same way the run reads its command line.
    for (std::size_t i = 0; i < args.size(); ++i) command_line += (i ? " " : "") + args[i];
    Found f;
    f.options =
        run::MakeRunOptions(run::SplitCommandLine(platform::Utf8ToCp1252(command_line), 10));
    // Each drive needs at least two characters and must start with a letter, because CheckDrives
    // uses only that first character.
    if (f.options.ProgramDrive.size() < 2 || f.options.ArchiveDrive.size() < 2 ||
        !std::isalpha(static_cast<unsigned char>(f.options.ProgramDrive[0])) ||
        !std::isalpha(static_cast<unsigned char>(f.options.ArchiveDrive[0]))) {
        return Usage("the program and archive drives are letters (C: X:)");
    }

    Report report;
    // The order is fixed because each item fills Found for the items after it; moving one ahead of
    // the item it needs makes it skip.
    CheckPrefix(report, f, o);
    CheckDrives(report, f);
    CheckRegistry(report, f);
    CheckCatalogue(report, f);
    CheckMessages(report, f);
    CheckUserStore(report, f);
    CheckPrinter(report);
    CheckSql(report, f);
    CheckFreeSpace(report, f);
    CheckArchives(report, f);
    if (report.AllHold()) {
        std::printf("every item holds\n");
        return 0;
    }
    std::printf("%d item(s) do not hold\n", report.Failures());
    return 1;
}

}  // namespace xfr::tools
