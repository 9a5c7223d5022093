// xfr760-admin sample DIR [--returns N] [--seed S] [--types T] [--sources SRC]: a complete
// sample installation with DIR as its prefix, ready for a run of xfr760, and
// on standard output one JSON object that says how to start that run.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/catalogue_source.hpp"
#include "archive/sql_session.hpp"
#include "btrieve/btrcall.hpp"
#include "btrieve/server_settings.hpp"
#include "platform/installation.hpp"
#include "platform/json_text.hpp"
#include "platform/registry.hpp"
#include "services/user_component.hpp"
#include "services/user_store.hpp"
#include "tools/admin/archive_moves.hpp"
#include "tools/admin/commands.hpp"
#include "tools/admin/sample_exports.hpp"
#include "tools/admin/sample_sources.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {

namespace sample {

namespace fs = std::filesystem;

// The fixed layout of a sample installation: drive letters, the root
// folder, the company and the ten arguments of the run.
inline constexpr char kProgramDrive = 'C';
inline constexpr char kArchiveDrive = 'X';
inline constexpr char kInputDrive = 'I';
inline constexpr const char* kRoot = "SUITE";
inline constexpr const char* kInputFolder = "EXPORT";
inline constexpr int kUserNumber = 100;
inline constexpr const char* kUserName = "UTENTE";
inline constexpr const char* kVersion = "2020.1.0.0";
inline constexpr const char* kBuild = "1";
inline constexpr const char* kRootPathKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\VudeDoruzUved_Udod\\InstalledProcInfo\\RootPath";

struct Options {
    fs::path dir;
    int returns = 20;
    std::uint64_t seed = 1;
    std::vector<int> types = ExportOptions{}.types;  // declaration types, in turn
    fs::path sources;            // the repository's sample folder; empty: looked for
    std::string archive_server;  // connection string: the archive drive on that server
};

// Everything a caller needs to start the run, as host paths.
struct SampleRun {
    fs::path prefix;
    std::vector<std::pair<std::string, std::string>> env;
    fs::path cwd;
    std::vector<std::string> args;
    fs::path input_dir, company_dir, report;
};

// JSON string literal of a byte string (paths are passed on as they are).
std::string JsonString(std::string_view s) { return platform::JsonQuoted(s); }

std::string ToJson(const SampleRun& run) {
    std::string j = "{\"prefix\": " + JsonString(run.prefix.string()) + ", \"env\": {";
    for (std::size_t i = 0; i < run.env.size(); ++i) {
        if (i) j += ", ";
        j += JsonString(run.env[i].first) + ": " + JsonString(run.env[i].second);
    }
    j += "}, \"cwd\": " + JsonString(run.cwd.string()) + ", \"args\": [";
    for (std::size_t i = 0; i < run.args.size(); ++i) {
        if (i) j += ", ";
        j += JsonString(run.args[i]);
    }
    j += "], \"input_dir\": " + JsonString(run.input_dir.string()) +
         ", \"company_dir\": " + JsonString(run.company_dir.string()) +
         ", \"report\": " + JsonString(run.report.string()) + "}";
    return j;
}

// A text as one word of a POSIX shell command line.
std::string ShellQuote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// A path of the installation as a shell word relative to the script's own
// folder ("$here"), so that the installation still runs when its folder is
// copied or moved; anything else as it is.
std::string ShellPathWord(const fs::path& prefix, const std::string& value) {
    const std::string p = prefix.string();
    if (value == p) return "\"$here\"";
    if (value.size() > p.size() && value.compare(0, p.size(), p) == 0 && value[p.size()] == '/') {
        return "\"$here\"" + ShellQuote(value.substr(p.size()));
    }
    return ShellQuote(value);
}

// A script that starts xfr760 on the installation the way the JSON says:
// run-xfr760 [PATH-OF-XFR760] (default $XFR760, else xfr760 on the PATH).
// Every path of the installation is taken from where the script lies.
std::string RunScript(const SampleRun& run) {
    std::string s =
        "#!/bin/sh\n"
        "# Starts xfr760 on this sample installation: its environment, working\n"
        "# folder and ten arguments. Usage: run-xfr760 [PATH-OF-XFR760]\n"
        "# The installation is the folder this script lies in, wherever it is.\n"
        "here=$(cd \"$(dirname \"$0\")\" && pwd) || exit 1\n"
        "xfr760=\"${1:-${XFR760:-xfr760}}\"\n"
        "case \"$xfr760\" in */*) xfr760=$(cd \"$(dirname \"$xfr760\")\" && pwd)/$(basename "
        "\"$xfr760\") ;; esac\n"
        "cd " +
        ShellPathWord(run.prefix, run.cwd.string()) + " || exit 1\nexec env";
    for (const auto& [k, v] : run.env) s += " " + k + "=" + ShellPathWord(run.prefix, v);
    s += " \"$xfr760\"";
    for (const auto& a : run.args) s += " " + ShellQuote(a);
    return s + "\n";
}

// A fatal problem of the generator, with the reason.
struct Failure {
    std::string what;
};

void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) throw Failure{"cannot write " + file.string()};
}

void MakeFolder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Failure{"cannot create " + dir.string() + ": " + ec.message()};
}

void CopyFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw Failure{"cannot copy " + from.string() + " to " + to.string()};
}

// Ini text with CR LF line ends, as the suite writes it.
std::string Ini(const std::string& section,
                const std::vector<std::pair<std::string, std::string>>& values) {
    std::string s = "[" + section + "]\r\n";
    for (const auto& [k, v] : values) s += k + "=" + v + "\r\n";
    return s;
}

// The stand-in for the suite's tax-calculation link program: it records its
// arguments beside itself and ends at once with status 0.
const char* const kLinkProgram =
    "#!/bin/sh\n"
    "# Stand-in for the tax-calculation link program of a sample installation:\n"
    "# records the arguments it was started with and ends with status 0.\n"
    "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/XFRIMPMINI.LOG\"\n"
    "exit 0\n";

std::string SetupXml(const std::vector<std::string>& tables) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<Files>\r\n  <Tables>\r\n";
    for (const auto& t : tables) x += "    <File VALUE=\"" + t + "\" READONLY=\"N\"/>\r\n";
    x += "  </Tables>\r\n  <Releases>\r\n    <Release VALUE=\"" + std::string(kVersion) +
         "\">\r\n"
         "      <File VALUE=\"QSBD2004TAB.sqlite\" OVERWRITE=\"N\" QUARDB=\"Y\" "
         "READONLY=\"N\"/>\r\n"
         "    </Release>\r\n  </Releases>\r\n</Files>\r\n";
    return x;
}

void MakeUserStore(const platform::Installation& inst, const fs::path& folder) {
    std::string code = services::ReadAccessCode(inst);
    if (code.empty()) {
        if (sodium_init() < 0) throw Failure{"libsodium cannot be initialised"};
        char buf[8];
        std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
        code = buf;
        if (!services::WriteAccessCode(inst, code)) {
            throw Failure{"cannot write " + services::AccessCodeFile(inst).string()};
        }
    }
    std::string error;
    auto store = services::UserStore::Create(folder, code, &error);
    if (!store) throw Failure{"user store: " + error};
    const std::string program_drive = std::string(1, kProgramDrive) + ":";
    const std::string archive_drive = std::string(1, kArchiveDrive) + ":";
    const std::string root = std::string("\\") + kRoot;
    auto program = [&](std::string code_text, std::string year, int32_t id, std::string name,
                       std::string path, int cat_length, std::string file_name) {
        services::StoredProgram p;
        p.code = std::move(code_text);
        p.year = std::move(year);
        p.id = id;
        p.name = std::move(name);
        p.cat_length = cat_length;
        p.drive = program_drive;
        p.archive_drive = p.dati_drive = p.key_drive = archive_drive;
        p.complete_path = std::move(path);
        p.file_name = std::move(file_name);
        return p;
    };
    const std::vector<services::StoredProgram> programs = {
        program("760", "2020", 7602020, "Redditi SC/ENC 2020", root + "\\2020\\760-2020", 3,
                "RED760.EXE"),
        program("760", "2019", 7602019, "Redditi SC/ENC 2019", root + "\\2019\\760-2019", 3,
                "RED760.EXE"),
        program("QSBD", "", 16, "Database condiviso", root + "\\QSBD", 0, ""),
        program("QSTAB", "", 37, "Tabelle condivise", root + "\\QSBD", 0, ""),
    };
    for (const auto& p : programs) {
        if (!store->AddProgram(p)) throw Failure{"user store: " + store->LastError()};
    }
    services::StoredUser user;
    user.number = kUserNumber;
    user.name = kUserName;
    user.alias = kUserName;
    bool ok = store->AddUser(user) && store->Grant(kUserNumber, "7602020") &&
              store->Grant(kUserNumber, "7602019") &&
              store->GrantFolder({kUserNumber, "760", "*"}) && store->GrantFolder({0, "760", "*"});
    if (!ok) throw Failure{"user store: " + store->LastError()};
}

SampleRun CreateSample(const Options& o) {
    const fs::path prefix = fs::absolute(o.dir).lexically_normal();
    std::error_code ec;
    if (fs::exists(prefix, ec) && !fs::is_empty(prefix, ec)) {
        throw Failure{prefix.string() + " is not empty"};
    }
    std::vector<std::string> errors;
    archive::CatalogueSource source = archive::ReadCatalogueSource(o.sources / "catalog", errors);
    if (!errors.empty()) throw Failure{"sample catalogue: " + errors.front()};
    const sample::ExportLayouts layouts = LayoutsOf(source);
    if (layouts.front_page_length == 0 || layouts.rg_length == 0 || layouts.rf_length == 0 ||
        layouts.rf_alta_length == 0 || layouts.rf_erog_length == 0) {
        throw Failure{"the sample catalogue lacks one of the layouts 801, 802, 806, 831, 833"};
    }

    MakeFolder(prefix);
    const platform::Installation inst(prefix);
    const fs::path c = inst.DriveFolder(kProgramDrive) / kRoot;
    const fs::path x = inst.DriveFolder(kArchiveDrive) / kRoot;
    const fs::path input = inst.DriveFolder(kInputDrive) / kInputFolder;
    const fs::path program_year = c / "2020" / "760-2020";
    const fs::path setup = program_year / "SETUP";
    const fs::path link_folder = c / "2020" / "IMP-2020";
    const fs::path year = x / "2020" / "760-2020";
    const fs::path archives = year / "ARCHIVI";
    const fs::path tables = year / "TABELLE";
    const fs::path company = archives / "001";
    const fs::path shared = x / "QSBD";
    const fs::path shared_setup = c / "QSBD_SETUP";
    for (const fs::path& d :
         {program_year, setup, link_folder, archives / "LOG", archives / "ELAB", archives / "TMP",
          archives / "CFG", company, tables, x / "2019" / "760-2019" / "ARCHIVI", shared,
          shared_setup, input, prefix / "tmp"}) {
        MakeFolder(d);
    }

    // The installation root of the archive and program drives.
    platform::Registry registry(inst.RegistryFile());
    for (char drive : {kArchiveDrive, kProgramDrive}) {
        if (!registry.SetString(kRootPathKey, std::string(1, drive) + ":", kRoot)) {
            throw Failure{"cannot write " + inst.RegistryFile().string()};
        }
    }

    // The catalogue and the message file: built into the setup folder, the
    // vectors moved to the program's year folder, the tables copied to the
    // tables folder, as an installed build leaves them.
    {
        btrieve::Engine engine;
        if (!archive::BuildCatalogue(source, engine, setup, errors)) {
            throw Failure{"catalogue build: " + (errors.empty() ? "" : errors.front())};
        }
    }
    std::vector<std::string> built, table_files;
    for (const auto& e : fs::directory_iterator(setup))
        built.push_back(e.path().filename().string());
    for (const std::string& name : built) {
        if (name.rfind("VET_", 0) == 0 || name.rfind("ILI_", 0) == 0) {
            fs::rename(setup / name, program_year / name);
        } else if (name.size() > 4 && name.substr(name.size() - 4) == ".BTR") {
            table_files.push_back(name);
        }
    }
    std::sort(table_files.begin(), table_files.end());
    for (const auto& t : table_files) CopyFile(setup / t, tables / t);
    WriteFile(setup / "Setup.Xml", SetupXml(table_files));
    // The installed build and the archives' build are the same: the table
    // update finds nothing to do. Without ArcVer.Ini it copies the tables once.
    const std::vector<std::pair<std::string, std::string>> version = {{"VERSION", kVersion},
                                                                      {"BUILD", kBuild}};
    WriteFile(program_year / "LASTVER.INI", Ini("APPLICATION", version));
    WriteFile(archives / "ArcVer.Ini", Ini("ARCHIVE", version));
    // The archives need no conversion from the previous year.
    WriteFile(archives / "FLAGCONV.TXT", "");
    // The reporting component's install folder, which printing the control
    // report (argument 7 = "1") looks for on the program drive.
    const fs::path reporting = inst.DriveFolder(kProgramDrive) / "NOVA-STD" / "RepoLayer";
    MakeFolder(reporting);
    WriteFile(reporting / "LASTVER.INI",
              Ini("APPLICATION", {{"VERSION", "1.0.0.0"}, {"Build", "1"}}));

    // The shared tables: the embedded SQLite catalogue in the shared-database
    // folder, its setup copy, and the connection settings.
    const fs::path db = shared / "QSBD2004TAB.sqlite";
    if (std::string why = archive::CreateSqliteCatalog(o.sources / "sql" / "shared-tables.sql", db);
        !why.empty()) {
        throw Failure{"shared tables: " + why};
    }
    CopyFile(db, shared_setup / "QSBD2004TAB.sqlite");
    WriteFile(x / "ServerConfig.ini",
              Ini("Instance", {{"Name", "QUARSTUDIO"}}) + "\r\n" +
                  Ini("QUARSTUDIO", {{"TipoSql", "SQLITE"},
                                     {"SqliteFile", std::string(1, kArchiveDrive) + ":\\" + kRoot +
                                                        "\\QSBD\\QSBD2004TAB.sqlite"},
                                     {"DbUnico", "N"}}));

    // The user management: its store in the archive drive's root folder, and
    // the drive files that point a program started for a user at it.
    MakeUserStore(inst, x);
    const std::string drv = Ini("Drive", {{"DbUtenti", std::string(1, kArchiveDrive) + ":"}});
    WriteFile(c / "DrvUte.ini", drv);
    WriteFile(x / "DrvUte.ini", drv);

    // The tax-calculation link program.
    const fs::path link = link_folder / "XFRIMPMINI.EXE";
    WriteFile(link, kLinkProgram);
    if (::chmod(link.c_str(), 0755) != 0)
        throw Failure{"cannot make " + link.string() + " runnable"};

    // The exports.
    sample::ExportOptions eo;
    eo.returns = o.returns;
    eo.seed = o.seed;
    eo.types = o.types;
    sample::SampleExports exports = sample::MakeExports(layouts, eo);
    WriteFile(input / "760-ANA", exports.front_page);
    WriteFile(input / "RG-ENTI", exports.rg);
    WriteFile(input / "RF-QUA", exports.rf);
    WriteFile(input / "RF-ALTA", exports.rf_alta);
    WriteFile(input / "RF-EROG", exports.rf_erog);
    for (const auto& [name, bytes] :
         {std::pair<const char*, const std::string*>{"RE-ENTI", &exports.re},
          {"RD-ENTI", &exports.rd},
          {"EC-SOC", &exports.ec_soc},
          {"EC-ENTI", &exports.ec_enti}})
        WriteFile(input / name, *bytes);
    for (const auto& [name, bytes] : exports.sections) WriteFile(input / name, bytes);

    SampleRun run;
    run.prefix = prefix;
    run.env = {{"XFR760_PREFIX", prefix.string()},
               {"LPDEST", "xfr760-sample"},
               {"TMPDIR", (prefix / "tmp").string()}};
    run.cwd = program_year;
    run.args = {std::string(1, kProgramDrive) + ":",
                std::string(1, kArchiveDrive) + ":",
                std::string(1, kInputDrive) + ":\\" + kInputFolder,
                "1",
                "1",
                "1",
                "0",
                "1",
                "0",
                "0"};
    run.input_dir = input;
    run.company_dir = company;
    // The run signs in with a temporary user, the lowest free number: 1.
    run.report = archives / "LOG" / "IMPOR001.TXT";

    // The archive drive on a server: its record-manager files move there.
    if (!o.archive_server.empty()) {
        // Named after its folder: samples sharing one database never meet.
        if (!btrieve::SetInstallationName(inst, prefix.string())) {
            throw Failure{"cannot write " + (prefix / btrieve::kArchiveServersFile).string()};
        }
        const std::string why = MoveDriveToServer(inst, kArchiveDrive, o.archive_server, nullptr);
        if (!why.empty()) throw Failure{"archive server: " + why};
    }

    const fs::path script = prefix / "run-xfr760";
    WriteFile(script, RunScript(run));
    if (::chmod(script.c_str(), 0755) != 0) {
        throw Failure{"cannot make " + script.string() + " runnable"};
    }
    return run;
}

constexpr const char* kUsage =
    "usage: xfr760-admin sample DIR [--returns N] [--seed S] [--types T] [--sources SRC]\n"
    "Creates a sample installation with DIR (new or empty) as its prefix and\n"
    "prints, as JSON, the environment, working folder and ten arguments of a run.\n"
    "  --returns N   returns in the sample company, 1 to 100000\n"
    "  --seed S      seed of the synthetic figures (a whole number)\n"
    "  --types T     the declaration types the returns take in turn, as digits 0 to 5,\n"
    "                each once (default 012345; 0 alone makes every record take the\n"
    "                open search)\n"
    "  --sources SRC the sample sources: the repository's folder \"sample\" (default:\n"
    "                $XFR760_SAMPLE_SOURCES, else those installed with the program,\n"
    "                else found above the program's location)\n"
    "  --archive-server CONNINFO\n"
    "                the archive drive's record-manager files on the PostgreSQL\n"
    "                server of CONNINFO (a libpq connection string or service=NAME;\n"
    "                the password from ~/.pgpass or PGPASSWORD)\n"
    "See also: man xfr760-admin\n";

int Usage(const std::string& why) { return UsageError("xfr760-admin sample", why, kUsage); }

// The declaration types of --types: one to six different digits 0 to 5.
std::optional<std::vector<int>> DeclarationTypes(const std::string& s) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    std::vector<int> types;
    for (char ch : s) {
        if (ch < '0' || ch > '5') return std::nullopt;
        const int t = ch - '0';
        if (std::find(types.begin(), types.end(), t) != types.end()) return std::nullopt;
        types.push_back(t);
    }
    return types;
}

std::optional<unsigned long long> WholeNumber(const std::string& s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    unsigned long long v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    return v;
}

}  // namespace sample

int CmdSample(const std::vector<std::string>& raw) {
    using namespace sample;
    if (auto done = HelpOrUnknownOption(
            raw, "xfr760-admin sample", kUsage,
            {"--returns", "--seed", "--types", "--sources", "--archive-server"},
            {"--returns", "--seed", "--types", "--sources", "--archive-server"})) {
        return *done;
    }
    const std::vector<std::string> args = WithoutEndOfOptions(raw);
    Options o;
    bool have_dir = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--returns" || a == "--seed" || a == "--types" || a == "--sources" ||
            a == "--archive-server") {
            if (i + 1 >= args.size()) return Usage(a + " needs a value");
            const std::string& v = args[++i];
            if (a == "--archive-server") {
                o.archive_server = v;
                continue;
            }
            if (a == "--sources") {
                o.sources = v;
                continue;
            }
            if (a == "--types") {
                auto types = DeclarationTypes(v);
                if (!types) return Usage("--types needs different digits 0 to 5, such as 012345");
                o.types = *types;
                continue;
            }
            auto n = WholeNumber(v);
            if (!n) return Usage(a + " needs a whole number");
            if (a == "--returns") {
                if (*n < 1 || *n > 100000) return Usage("--returns must be 1 to 100000");
                o.returns = static_cast<int>(*n);
            } else {
                o.seed = *n;
            }
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (!have_dir) {
            o.dir = a;
            have_dir = true;
        } else {
            return Usage("one folder only");
        }
    }
    if (!have_dir || o.dir.empty()) return Usage("");
    if (o.sources.empty()) {
        auto found = FindSampleSources();
        if (!found) {
            return Usage(
                "the sample sources (catalog, messages.txt, sql) were not found; give --sources");
        }
        o.sources = *found;
    } else if (!IsSampleSourceFolder(o.sources)) {
        return Usage(o.sources.string() + " holds no catalog/760 and sql/shared-tables.sql");
    }
    try {
        SampleRun run = CreateSample(o);
        std::cout << ToJson(run) << '\n';
        return 0;
    } catch (const Failure& f) {
        std::cerr << "xfr760-admin sample: " << f.what << '\n';
    } catch (const fs::filesystem_error& e) {
        std::cerr << "xfr760-admin sample: " << e.what() << '\n';
    }
    return 1;
}

}  // namespace xfr::tools
