#pragma once
// Printing of the control report: the report is turned into a PDF by the
// suite's reporting component and the PDF is opened for the user.
//
// The reporting component is the PDF writer of pdf_report.hpp, reached through
// the calls the suite's component offers (AppPath, IMPOSTAZIONI, PrintFile).
// Its installation folder holds its version file; the registry keeps the
// version last registered, so that a component that does not match the
// installation is reported instead of used.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/message_table.hpp"

namespace xfr::platform {
class Installation;
class Registry;
}  // namespace xfr::platform

namespace xfr::services {

// The reporting component in the installation.
inline constexpr const char* kReportingProgId = "Serv_InteropRepoLayer.ComPrint";
inline constexpr const char* kReportingInstallFolder = "\\NOVA-STD\\RepoLayer";
inline constexpr const char* kReportingRegistryName = "RepoLayer_Serv_InteropRepoLayer";
// The file that stands for the component in its installation folder; the
// registration checks that it is there.
inline constexpr const char* kReportingAssemblyFile = "LASTVER.INI";
inline constexpr const char* kReportingRegistryKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\VudeDoruzUved_Udod\\InstalledProcInfo\\";
inline constexpr const char* kReportYear = "2020";
// The suite's document launcher, used instead of the desktop in hosted mode.
inline constexpr const char* kDocumentLauncher = "ZavuZeraDovovude.exe";

// An error raised by a call on the component.
struct ComError {
    int32_t Number = 0;
    std::string Description;  // Windows-1252
};

// The calls the run makes on the reporting component. Each gives the error it
// raised, or nullopt.
class ReportingComponent {
  public:
    virtual ~ReportingComponent() = default;
    // The folder of the running component (a Windows path), holding its
    // "LASTVER.INI".
    virtual std::optional<ComError> AppPath(std::string& path) = 0;
    virtual std::optional<ComError> IMPOSTAZIONI(const std::string& Year,
                                                 const std::string& pathLayoutEmbedded) = 0;
    // Writes the PDF `pdf_file` from the text report `report_file` (host
    // paths). The first, third and fourth arguments are the component's own.
    virtual std::optional<ComError> PrintFile(bool option1, const std::string& year, bool option2,
                                              const std::string& text, bool preview,
                                              std::string& pdf_file, std::string& report_file) = 0;
};

// Creates the component named by a ProgID; nullptr with `error` set when it
// cannot be created.
using ComponentFactory =
    std::function<std::unique_ptr<ReportingComponent>(const std::string& prog_id, ComError& error)>;

// Our component: the PDF writer, installed in `app_path` (a Windows path).
std::unique_ptr<ReportingComponent> MakePdfReportingComponent(std::string app_path);

// What printing needs from the run.
struct PrintServices {
    PrintServices(MessageTable& messages, const platform::Installation& installation,
                  platform::Registry& registry, std::string program_drive, std::string program_name)
        : messages(messages),
          installation(installation),
          registry(registry),
          program_drive(std::move(program_drive)),
          program_name(std::move(program_name)) {}

    MessageTable& messages;
    const platform::Installation& installation;
    platform::Registry& registry;
    std::string program_drive;  // `Drive` of the user-management program record "7602020"
    std::string program_name;   // `name` of that record
    // `DbUnico` of the SQL access object when that object exists.
    std::optional<bool> sql_db_unico;
    std::filesystem::path temp_folder;  // empty: the system's temporary folder
    std::chrono::milliseconds open_delay{1000};
    ComponentFactory create;                                 // empty: our PDF writer
    std::function<void(const std::filesystem::path&)> open;  // empty: OpenDocument
};

// Hosted mode: the SQL access object's DbUnico when the object exists,
// otherwise whether the menu logon file exists in the local application data.
bool HostedMode(const PrintServices& services);

// "BZTMP LOG DD-MM-YYYY-HH-MM-SS <ticks>.PDF" for the given local time.
std::string PdfFileName(const std::tm& now, std::uint64_t ticks);

// Turns the report (a host path, or a path of the suite starting with its
// drive letter) into a PDF in the temporary folder and opens
// it. Nothing happens for an empty path or a missing or empty file. A failure
// shows message 90063 and leaves the report in place. Gives the PDF written.
std::optional<std::filesystem::path> PrintTextReport(PrintServices& services,
                                                     const std::filesystem::path& report,
                                                     bool preview, std::string_view layout_drive);

// Creates the component, keeping its registration current with the version
// installed. nullptr after the failure has been shown.
std::unique_ptr<ReportingComponent> CreateReportingComponent(
    PrintServices& services, const std::string& assembly_file, const std::string& prog_id,
    const std::string& program_name, const std::string& program_drive,
    const std::string& install_folder, const std::string& registry_name);

// Registers the component from `assembly_path` (a Windows path): the file must
// be there. Gives true on success.
bool RegisterAssembly(PrintServices& services, const std::string& assembly_path);

// Opens a file for the user: the suite's launcher in hosted mode, otherwise
// the desktop. Errors are ignored; nothing happens when the file is missing.
void OpenDocument(const PrintServices& services, const std::filesystem::path& file);

}  // namespace xfr::services
