/*
 * Makes the reporting component that turns the text control report into a PDF, and drives one
 * print with it. CreateReportingComponent takes the injected factory, or one that makes the
 * built-in PDF writer. In hosted mode it creates the component once; otherwise it compares the
 * installed version file with the version recorded in the registry, re-registers on a change, and
 * then makes up to three attempts, each checking the component's own version. PrintTextReport
 * checks the report, names a temporary PDF, creates the component, calls IMPOSTAZIONI and then
 * PrintFile, and either shows the last error or opens the PDF.
 */
#include "services/report_printing.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/codepage.hpp"
#include "platform/ini.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"
#include "services/pdf_report.hpp"

namespace xfr::services {
namespace {

namespace fs = std::filesystem;

// Message number shown when printing fails, followed by the error's description and number.
constexpr int32_t kMsgPrintFailed = 90063;
constexpr std::size_t kVersionBuffer = 100;

// The error a call on a missing component raises.
ComError NoObject() { return {91, "Variabile oggetto o variabile del blocco With non impostata"}; }

// "C:\\x" and "d:" count as having a drive; "/x" and "1:x" do not.
bool HasDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A path of the suite (drive letter first) on this system; a path without a
// drive is taken as a host path already. Empty when the drive has no folder.
fs::path HostFile(const platform::Installation& inst, const std::string& path) {
    if (!HasDrive(path)) return fs::path(path);
    // Empty when the installation maps no folder to that drive letter.
    return inst.HostPath(path).value_or(fs::path());
}

struct Version {
    std::string version;
    std::string build;
    bool operator==(const Version&) const = default;
};

Version ReadVersionFile(const platform::Installation& inst, const std::string& file) {
    fs::path host = HostFile(inst, file);
    // These are the same defaults ReadProfileString is given, so a missing folder and a missing
    // INI file compare equal.
    if (host.empty()) return {"0.0.0.0", "0"};
    return {platform::ReadProfileString(host, "APPLICATION", "VERSION", "0.0.0.0", kVersionBuffer),
            platform::ReadProfileString(host, "APPLICATION", "Build", "0", kVersionBuffer)};
}

std::string CreationMessage(const std::string& prog_id, const ComError& e) {
    // For example, prog id P with error 429 gives "Errore in creazione P", a line break, then "429
    // " and the description.
    return "Errore in creazione " + prog_id + "\n" + std::to_string(e.Number) + " " + e.Description;
}

// The PDF writer as the reporting component.
class PdfReportingComponent : public ReportingComponent {
  public:
    explicit PdfReportingComponent(std::string app_path) : app_path_(std::move(app_path)) {}

    std::optional<ComError> AppPath(std::string& path) override {
        path = app_path_;
        return std::nullopt;
    }

    std::optional<ComError> IMPOSTAZIONI(const std::string& Year,
                                         const std::string& pathLayoutEmbedded) override {
        year_ = Year;
        layout_folder_ = pathLayoutEmbedded;
        return std::nullopt;
    }

    // The flags, layout and preview arguments are not used. An empty year falls back to the one
    // set by IMPOSTAZIONI, which defaults to kReportYear.
    std::optional<ComError> PrintFile(bool, const std::string& year, bool, const std::string&, bool,
                                      std::string& pdf_file, std::string& report_file) override {
        std::ifstream in(report_file, std::ios::binary);
        if (!in) {
            int err = errno;
            // The stream is opened only to classify a failed open: not found gives 53, access
            // denied gives 70, and anything else gives 75.
            return ComError{err == ENOENT ? 53 : (err == EACCES ? 70 : 75),
                            "Impossibile leggere il file " + platform::Utf8ToCp1252(report_file)};
        }
        const std::optional<std::string> read = platform::ReadFileBytes(report_file);
        if (!read)
            return ComError{75,
                            "Impossibile leggere il file " + platform::Utf8ToCp1252(report_file)};
        const std::string& bytes = *read;

        PdfReportOptions options;
        // The title and the summary page both use the year chosen here.
        options.year = year.empty() ? year_ : year;
        options.title = "Controllo del recupero dati Redditi SC/ENC " + options.year;
        // Only the file name is shown at the foot of the pages, not its folder.
        options.source_name = platform::Utf8ToCp1252(fs::path(report_file).filename().string());
        if (std::optional<PdfError> e =
                WriteReportPdf(SplitReportLines(bytes), pdf_file, options)) {
            return ComError{e->number, e->description};
        }
        return std::nullopt;
    }

  private:
    std::string app_path_;
    std::string year_ = kReportYear;
    std::string layout_folder_;
};

}  // namespace

std::unique_ptr<ReportingComponent> MakePdfReportingComponent(std::string app_path) {
    return std::make_unique<PdfReportingComponent>(std::move(app_path));
}

bool HostedMode(const PrintServices& services) {
    // An explicit setting wins. Otherwise, hosted mode is indicated by the presence of the logon
    // file under the local application data folder.
    if (services.sql_db_unico) return *services.sql_db_unico;
    std::error_code ec;
    return fs::exists(platform::LocalAppData() / "Brezzola" / "QuarMenuLogon.xml", ec);
}

std::string PdfFileName(const std::tm& now, std::uint64_t ticks) {
    char stamp[32];
    // The stamp has two-digit day, month, hour, minute and second and a four-digit year, separated
    // by hyphens. The tick count appended afterwards separates two names made in the same second.
    std::strftime(stamp, sizeof stamp, "%d-%m-%Y-%H-%M-%S", &now);
    return std::string("BZTMP LOG") + " " + stamp + " " + std::to_string(ticks) + ".PDF";
}

bool RegisterAssembly(PrintServices& services, const std::string& assembly_path) {
    fs::path host = HostFile(services.installation, assembly_path);
    std::error_code ec;
    // Registration only checks that the assembly file exists. A missing file is reported and the
    // result is false.
    if (host.empty() || !fs::is_regular_file(host, ec)) {
        services.messages.MsgBox("File " + assembly_path + " non trovato", platform::kMbIconError);
        return false;
    }
    // The component is part of the program: there is no type library to
    // export and nothing else to record.
    return true;
}

std::unique_ptr<ReportingComponent> CreateReportingComponent(
    PrintServices& services, const std::string& assembly_file, const std::string& prog_id,
    const std::string& program_name, const std::string& program_drive,
    const std::string& install_folder, const std::string& registry_name) {
    ComponentFactory create = services.create;
    if (!create) {
        std::string app_path = program_drive + install_folder;
        create = [app_path](const std::string& id,
                            ComError& error) -> std::unique_ptr<ReportingComponent> {
            // The default factory knows only kReportingProgId; any other id yields error 429 and
            // no object.
            if (id != kReportingProgId) {
                error = {429, "Il componente non pu\xF2 creare l'oggetto"};
                return nullptr;
            }
            return MakePdfReportingComponent(app_path);
        };
    }

    // Hosted mode: one attempt with no version check, and a failure is shown at once.
    if (HostedMode(services)) {
        ComError error;
        std::unique_ptr<ReportingComponent> object = create(prog_id, error);
        if (!object) {
            services.messages.MsgBox(CreationMessage(prog_id, error), platform::kMbIconError);
        }
        return object;
    }

    const std::string folder = program_drive + install_folder;
    const Version installed = ReadVersionFile(services.installation, folder + "\\LASTVER.INI");
    const std::string key =
        std::string(kReportingRegistryKey) + registry_name + "\\" + program_drive;
    const Version registered{services.registry.GetString(key, "LastReg_Version").value_or(""),
                             services.registry.GetString(key, "LastReg_Build").value_or("")};
    const std::string assembly = folder + "\\" + assembly_file;
    // The registry is updated only after registration succeeds, so a failed registration is tried
    // again on the next call.
    if (installed != registered) {
        if (!RegisterAssembly(services, assembly)) return nullptr;
        services.registry.SetString(key, "LastReg_Version", installed.version);
        services.registry.SetString(key, "LastReg_Build", installed.build);
    }

    std::string pending;
    // Each failed attempt, whether creation or version mismatch, keeps its message and
    // re-registers before the next one. Only the last message is shown, once, after the third
    // attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ComError error;
        std::unique_ptr<ReportingComponent> object = create(prog_id, error);
        if (!object) {
            pending = CreationMessage(prog_id, error);
        } else {
            std::string app_path;
            // When AppPath itself fails, the object is returned without any version check.
            if (object->AppPath(app_path)) return object;
            const Version found =
                ReadVersionFile(services.installation, app_path + "\\LASTVER.INI");
            // The component's own version file, beside its app path, must match the one in the
            // install folder.
            if (found == installed) return object;
            pending = "Versione della funzionalit\xE0 non corrispondente.\nTrovata versione = " +
                      found.version + " (" + found.build +
                      ").\nNecessaria versione = " + installed.version + " (" + installed.build +
                      ").\nEseguire nuovamente l'installazione della procedura " + program_name +
                      ".";
            object.reset();
        }
        if (!RegisterAssembly(services, assembly)) return nullptr;
    }
    if (!pending.empty()) services.messages.MsgBox(pending, platform::kMbIconError);
    return nullptr;
}

void OpenDocument(const PrintServices& services, const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    if (HostedMode(services)) {
        platform::StartProcess({kDocumentLauncher, file.string(), "OnLocal"});
    } else {
        platform::ShellOpen(file);
    }
}

std::optional<fs::path> PrintTextReport(PrintServices& services, const fs::path& report,
                                        bool preview, std::string_view layout_drive) {
    const fs::path file = HostFile(services.installation, report.string());
    std::error_code ec;
    // A missing, non-regular or empty report prints nothing. The ec check also catches a failed
    // file_size, whose result is then not 0.
    if (file.empty() || !fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0 || ec) {
        return std::nullopt;
    }

    std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    fs::path folder = services.temp_folder.empty() ? platform::TempFolder() : services.temp_folder;
    std::string pdf = (folder / PdfFileName(now, platform::TickCount())).string();

    std::string drive;
    if (!layout_drive.empty()) {
        // Only the first character of layout_drive is used, so "D" and "D:\\" both give "D:".
        // Otherwise the first two characters of the current folder are used.
        drive = std::string(1, layout_drive.front()) + ":";
    } else if (std::optional<std::string> current = services.installation.CurrentFolder()) {
        drive = current->substr(0, 2);
    }
    const std::string layout_folder = drive + kReportingInstallFolder + "\\Layout";

    // Errors of the three steps are collected, not acted on, as the component
    // would raise them; the last one raised is the one reported.
    std::optional<ComError> error;
    std::unique_ptr<ReportingComponent> component = CreateReportingComponent(
        services, kReportingAssemblyFile, kReportingProgId, services.program_name,
        services.program_drive, kReportingInstallFolder, kReportingRegistryName);
    if (!component) {
        error = NoObject();
    } else {
        // PrintFile runs even after IMPOSTAZIONI fails. Its error, if any, replaces the earlier
        // one.
        if (auto e = component->IMPOSTAZIONI(kReportYear, layout_folder)) error = e;
        std::string report_path = file.string();
        if (auto e =
                component->PrintFile(false, kReportYear, false, "", preview, pdf, report_path)) {
            error = e;
        }
    }

    if (error) {
        services.messages.ShowMessage(kMsgPrintFailed,
                                      error->Description + " " + std::to_string(error->Number));
        component.reset();
        // The component is destroyed before the message returns control, and no PDF path is given
        // back.
        return std::nullopt;
    }
    component.reset();
    // Optional pause before opening, then the injected opener or OpenDocument, which skips a file
    // that does not exist.
    if (services.open_delay.count() > 0) std::this_thread::sleep_for(services.open_delay);
    if (services.open) {
        services.open(pdf);
    } else {
        OpenDocument(services, pdf);
    }
    // The path is returned even when the opener did nothing.
    return fs::path(pdf);
}

}  // namespace xfr::services
