// Module: LIB_COPYTAB.
#include "services/table_update.hpp"

#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <system_error>

#include "platform/codepage.hpp"
#include "platform/ini.hpp"
#include "platform/message_box.hpp"
#include "platform/system.hpp"

namespace fs = std::filesystem;

namespace xfr::services {
namespace {

// Size passed as the read buffer for every profile value taken from the version files.
constexpr std::size_t kIniBuffer = 255;

std::string Upper(std::string_view s) { return platform::UpperCp1252(s); }

// An attribute of an element, its name compared upper-cased.
std::string Attribute(const pugi::xml_node& node, std::string_view name) {
    for (const pugi::xml_attribute& a : node.attributes()) {
        if (Upper(a.name()) == name) return platform::Utf8ToCp1252(a.value());
    }
    return {};
}

// A flag counts as set only when its value is "Y" in any case, so "y" also counts. A missing
// attribute or any other text reads as not set.
bool Yes(const pugi::xml_node& node, std::string_view name) {
    return Upper(Attribute(node, name)) == "Y";
}

// The local time as "dd/mm/yyyy hh:mm:ss", used in the start and end lines that frame each release
// in the log.
std::string Stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
    return buf;
}

// A name relative to its folder: no drive, no leading separator, no ".."
// component. Anything else could reach files outside the folder.
bool SafeRelativeName(std::string_view value) {
    if (value.empty() || value[0] == '\\' || value[0] == '/') return false;
    if (value.find(':') != std::string_view::npos) return false;
    std::size_t at = 0;
    while (at <= value.size()) {
        std::size_t end = value.find_first_of("\\/", at);
        if (end == std::string_view::npos) end = value.size();
        if (value.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

// Carries one update run: it maps Windows paths to host paths through the context's installation
// and holds the open log. The log is opened once, written by every copy and closed before the
// version file is written.
class CopyRun {
  public:
    CopyRun(const SetupUpdateContext& ctx) : ctx_(ctx) {}

    std::optional<fs::path> Host(const std::string& windows) const {
        return ctx_.installation.HostPath(windows);
    }

    bool Exists(const std::string& windows) const {
        auto h = Host(windows);
        std::error_code ec;
        return h && fs::is_regular_file(*h, ec);
    }

    // Opening is append-only, so earlier runs stay in the log. When the path does not map or the
    // open fails, the stream stays closed and `Log` silently drops every line, while copying still
    // goes on.
    void OpenLog(const std::string& windows) {
        if (auto h = Host(windows)) {
            std::error_code ec;
            fs::create_directories(h->parent_path(), ec);
            log_.open(*h, std::ios::app | std::ios::binary);
        }
    }

    void Log(const std::string& line) {
        if (log_) log_ << line << "\r\n";
    }

    void CloseLog() { log_.close(); }

    // Clears the target's attributes, copies and sets read-only when asked;
    // logs the outcome. Gives false on a copy error.
    bool CopyOne(const std::string& source, const std::string& target, const std::string& value,
                 bool read_only) {
        // An unmapped source or target, or an unsafe name, counts as a copy error and is logged as
        // one, without touching any file.
        auto from = Host(source);
        auto to = Host(target);
        bool ok = from && to && SafeRelativeName(value);
        if (ok) {
            std::error_code ec;
            // Read-only is cleared on an existing target before it is replaced. After the copy,
            // read-only is set again only when the entry asks for it.
            if (fs::exists(*to, ec)) platform::SetReadOnly(*to, false);
            ok = platform::CopyFileReplace(*from, *to);
            if (ok && read_only) platform::SetReadOnly(*to, true);
        }
        if (ok) {
            Log("OK: copia del file " + value + " avvenuta correttamente");
        } else {
            Log("* Errore: impossibile copiare il file " + value);
        }
        return ok;
    }

    void Missing(const std::string& value) {
        Log("* Errore: il file " + value + " non \xE8 presente nella cartella setup");
    }

    void MakeFolder(const std::string& windows) {
        // An empty folder, such as an unknown shared target, is skipped. Creation errors are
        // ignored, so a failure only shows up later as a failed copy.
        if (windows.empty()) return;
        if (auto h = Host(windows)) {
            std::error_code ec;
            fs::create_directories(*h, ec);
        }
    }

  private:
    const SetupUpdateContext& ctx_;
    std::ofstream log_;
};

}  // namespace

// Parsing stops at the first non-digit, so "125abc" gives 125 and "abc" gives 0. A value that
// would pass LONG_MAX gives 0 rather than wrapping. For example, "  -42" skips the blanks, notes
// the sign and gives -42.
long BuildNumber(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > (LONG_MAX - (text[i] - '0')) / 10) return 0;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

bool CopySetupFiles(const SetupUpdateContext& ctx, const std::string& setup_folder,
                    const std::string& archive_folder, const std::string& tables_folder,
                    const std::string& installed_version, const std::string& archive_version,
                    long installed_build, bool update) {
    (void)archive_version;  // recorded by the caller's decision only
    (void)update;
    CopyRun run(ctx);

    // 1. The setup description.
    pugi::xml_document doc;
    auto xml = run.Host(setup_folder + "\\Setup.Xml");
    // A missing or unreadable description stops the run before the log is opened or any folder is
    // made.
    if (!xml || !doc.load_file(xml->c_str())) {
        ctx.messages->MsgBox("Errore nella lettura del file Setup.Xml",
                             platform::kMbOk | platform::kMbIconError);
        return false;
    }

    // 2. The log and the target folders.
    run.OpenLog(ctx.log_file);
    run.MakeFolder(archive_folder);
    run.MakeFolder(ctx.shared_target);
    bool failed = false;

    // 3. Tables.
    for (pugi::xml_node t : doc.child("Files").child("Tables").children()) {
        // Tables are always copied over existing targets. There is no OVERWRITE test here, unlike
        // for release files.
        if (t.type() != pugi::node_element) continue;
        std::string value = Attribute(t, "VALUE");
        if (value.empty()) continue;
        std::string source = setup_folder + "\\" + value;
        std::string target = tables_folder + "\\" + value;
        // Each failure only marks the run as failed and moves on to the next entry, so one bad
        // entry does not stop the others from being copied.
        if (!SafeRelativeName(value)) {
            run.Log("* Errore: impossibile copiare il file " + value);
            failed = true;
        } else if (run.Exists(source)) {
            if (!run.CopyOne(source, target, value, Yes(t, "READONLY"))) failed = true;
        } else {
            run.Missing(value);
            failed = true;
        }
    }

    // 4. Releases, in document order.
    for (pugi::xml_node release : doc.child("Files").child("Releases").children()) {
        if (release.type() != pugi::node_element) continue;
        std::string version = Attribute(release, "VALUE");
        if (version.empty()) continue;
        run.Log("--- " + Stamp() + " - Inizio Aggiornamento versione: " + version +
                " -----------------------------");
        for (pugi::xml_node f : release.children()) {
            if (f.type() != pugi::node_element) continue;
            std::string value = Attribute(f, "VALUE");
            if (value.empty()) continue;
            // A QUARDB entry takes both its source and its target from the shared-database
            // folders. Any other entry copies from the setup folder into the archive folder.
            bool shared = Yes(f, "QUARDB");
            std::string target_dir = shared ? ctx.shared_target : archive_folder;
            std::string source_dir = shared ? ctx.shared_source : setup_folder;
            std::string target = target_dir + "\\" + value;
            std::string source = source_dir + "\\" + value;
            if (!SafeRelativeName(value)) {
                run.Log("* Errore: impossibile copiare il file " + value);
                failed = true;
                continue;
            }
            // When the shared folders are empty, a QUARDB file is reported as missing and fails
            // the run.
            if (source_dir.empty() || target_dir.empty() || !run.Exists(source)) {
                run.Missing(value);
                failed = true;
                continue;
            }
            auto target_host = run.Host(target);
            std::error_code ec;
            // An existing target is kept unless the entry has OVERWRITE="Y". Skipping it is not a
            // failure.
            if (target_host && fs::exists(*target_host, ec) && !Yes(f, "OVERWRITE")) continue;
            // A value with a subfolder, such as "SUB\\F.DBF", needs its parent folder created
            // under the target.
            if (value.find('\\') != std::string::npos && target_host) {
                fs::create_directories(target_host->parent_path(), ec);
            }
            if (!run.CopyOne(source, target, value, Yes(f, "READONLY"))) failed = true;
        }
        run.Log("--- " + Stamp() + " - Fine   Aggiornamento versione: " + version +
                " -----------------------------");
    }

    // 5. Done copying.
    run.CloseLog();

    // Any single failure leaves ArcVer.Ini untouched. The archive build then stays below the
    // installed build, so the next run repeats the whole copy.
    if (failed) {
        // 7. The archive version file stays as it was: the next run tries again.
        ctx.messages->MsgBox(
            "Copia dei files delle tabelle non avvenuta. Riavviare tutte le postazioni "
            "client/server e riaccedere al programma.",
            platform::kMbOk | platform::kMbIconError);
        return false;
    }

    // 6. Record the build the archives are now at.
    const std::string version_file = archive_folder + "\\ArcVer.Ini";
    // VERSION and BUILD are written one after the other. Each failure shows message 90045 on its
    // own, and the function still returns true, because the files were all copied.
    auto host = run.Host(version_file);
    const std::string build = std::to_string(installed_build);
    if (!host || !platform::WriteProfileString(*host, "ARCHIVE", "VERSION", installed_version)) {
        ctx.messages->ShowMessage(90045, version_file, "VERSION", installed_version);
    }
    if (!host || !platform::WriteProfileString(*host, "ARCHIVE", "BUILD", build)) {
        ctx.messages->ShowMessage(90045, version_file, "BUILD", build);
    }
    return true;
}

bool UpdateTablesFromSetup(const SetupUpdateContext& ctx, const std::string& program_drive) {
    CopyRun run(ctx);
    // The drive and the run's folder are joined directly, for example "X:" +
    // "\\ROOT\\2020\\760-2020\\TABELLE".
    const std::string tables = ctx.archive_drive + ctx.tables_folder;
    const std::string archive = ctx.archive_drive + ctx.archive_folder;

    // 1. The tables folder.
    run.MakeFolder(tables);

    // 2. Nothing to do without a setup folder and its description.
    const std::string setup = program_drive + ctx.year_folder + "\\SETUP";
    auto setup_host = run.Host(setup);
    std::error_code ec;
    // Without a setup folder or its Setup.Xml there is nothing to apply, and the run may go on.
    if (!setup_host || !fs::is_directory(*setup_host, ec) || !run.Exists(setup + "\\Setup.Xml")) {
        return true;
    }

    // 3. The builds.
    std::string installed_version = "0.0.0.0", archive_version = "0.0.0.0";
    long installed_build = 0, archive_build = 0;
    if (auto h = run.Host(program_drive + ctx.year_folder + "\\LASTVER.INI")) {
        installed_version =
            platform::ReadProfileString(*h, "APPLICATION", "VERSION", "0.0.0.0", kIniBuffer);
        installed_build =
            BuildNumber(platform::ReadProfileString(*h, "APPLICATION", "BUILD", "0", kIniBuffer));
    }
    if (auto h = run.Host(archive + "\\ArcVer.Ini")) {
        archive_version =
            platform::ReadProfileString(*h, "ARCHIVE", "VERSION", "0.0.0.0", kIniBuffer);
        archive_build =
            BuildNumber(platform::ReadProfileString(*h, "ARCHIVE", "BUILD", "0", kIniBuffer));
    }

    // 4. Only the builds decide.
    if (archive_build >= installed_build) return true;

    // 5. The exclusive program lock.
    if (!ctx.lock_program || !ctx.lock_program()) return false;

    // 6. Copy; the lock goes whatever happens.
    struct Unlock {
        const SetupUpdateContext& ctx;
        // The destructor runs after `CopySetupFiles` returns on every path, so the lock is
        // released whether the copy succeeded or failed.
        ~Unlock() {
            if (ctx.unlock_program) ctx.unlock_program();
        }
    } unlock{ctx};
    return CopySetupFiles(ctx, setup, archive, tables, installed_version, archive_version,
                          installed_build, true);
}

}  // namespace xfr::services
