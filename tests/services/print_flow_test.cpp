// Printing of the control report: the component's creation and registration,
// the PDF in the temporary folder, failures, hosted mode and opening.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "platform/registry.hpp"
#include "print_sample.hpp"
#include "services/message_table.hpp"
#include "services/report_printing.hpp"

namespace xfr::services {
namespace {

using namespace test;

// Registry key whose LastReg_Version and LastReg_Build values record the last registration of the
// component.
const std::string kKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\VudeDoruzUved_Udod\\InstalledProcInfo\\"
    "RepoLayer_Serv_InteropRepoLayer\\C:";

// Contents of LASTVER.INI in CR LF form; the version and build are compared with the component's
// own file and written to the registry.
std::string VersionFile(const std::string& version, const std::string& build) {
    return "[APPLICATION]\r\nVERSION=" + version + "\r\nBuild=" + build + "\r\n";
}

// Sets environment values for the length of a test.
class EnvGuard {
  public:
    // Only the first Set of a name saves the old value, so the destructor restores what was there
    // before the test even after several Sets; a null value unsets the variable.
    void Set(const std::string& name, const char* value) {
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // Variables that did not exist before the test are unset again instead of left empty.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// An installation with drive C:, the component's folder with its version
// file 1.2.0.0 build 7, and a message table that holds message 90063.
class PrintFlow : public ::testing::Test {
  protected:
    // Members are built in declaration order, so dir exists before installation and registry take
    // paths under it; the abort callback only counts, so a test can check that no message stopped
    // the program.
    PrintFlow()
        : installation(dir.path() / "prefix"),
          registry(installation.RegistryFile()),
          messages(sink, [this] { ++aborts; }),
          services(messages, installation, registry, "C:", "RED760") {
        // False means not hosted, so the version check and registration run.
        services.sql_db_unico = false;
        fs::create_directories(installation.DriveFolder('c'));
        component_folder = installation.DriveFolder('c') / "NOVA-STD" / "RepoLayer";
        // Written relative to the scratch folder so the file lands inside the drive C: folder of
        // the installation.
        dir.Write(component_folder.lexically_relative(dir.path()) / "LASTVER.INI",
                  VersionFile("1.2.0.0", "7"));
        ClsMsg msg;
        msg.Id = 90063;
        msg.Buttons = platform::kMbIconWarning;
        msg.Msg = "Errore nella stampa: %1";
        messages.Add(msg);
        temp = dir.path() / "tmp";
        fs::create_directories(temp);
        services.temp_folder = temp;
        // No wait before opening, and opening only records the path instead of launching a viewer.
        services.open_delay = std::chrono::milliseconds(0);
        services.open = [this](const fs::path& p) { opened.push_back(p); };
        // The report is stored as CR LF lines, as SplitReportLines expects.
        report = dir.Write("LOG/IMPOR1.TXT", JoinCrLf(MakeSample(12).lines));
    }

    // A factory whose components report the given folders as their own, one
    // per creation (the last one repeats); a "" entry fails the creation.
    void FactoryWithAppPaths(std::vector<std::string> app_paths) {
        // With app_paths {"", "C:\\NOVA-STD\\RepoLayer"}, creation 1 uses index 0 and fails with
        // 429, creation 2 uses index 1, and creation 3 would use index 1 again; app_paths must not
        // be empty.
        services.create = [this, app_paths](
                              const std::string& id,
                              ComError& error) -> std::unique_ptr<ReportingComponent> {
            ++created;
            EXPECT_EQ(id, kReportingProgId);
            // min(created, size) - 1 makes the last entry repeat for every later creation.
            const std::string& p = app_paths[std::min(created, app_paths.size()) - 1];
            if (p.empty()) {
                error = {429, "Creazione impossibile"};
                return nullptr;
            }
            return MakePdfReportingComponent(p);
        };
    }

    // Only the message texts, in the order shown; styles are checked through sink.shown directly.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& s : sink.shown) out.push_back(s.text);
        return out;
    }

    ScratchDir dir;
    platform::Installation installation;
    platform::Registry registry;
    platform::CapturingMessageSink sink;
    MessageTable messages;
    PrintServices services;
    fs::path component_folder;
    fs::path temp;
    fs::path report;
    std::vector<fs::path> opened;
    // Reset by tests that run several cases, since each case counts its own creations.
    std::size_t created = 0;
    int aborts = 0;
};

TEST_F(PrintFlow, WritesThePdfInTheTempFolderAndOpensIt) {
    std::optional<fs::path> pdf = PrintTextReport(services, report, true, "C");
    ASSERT_TRUE(pdf) << ::testing::PrintToString(Texts());
    EXPECT_TRUE(sink.shown.empty()) << ::testing::PrintToString(Texts());
    EXPECT_EQ(pdf->parent_path(), temp);
    // The name pattern must match the whole file name, including the upper-case .PDF extension.
    EXPECT_TRUE(
        std::regex_match(pdf->filename().string(),
                         std::regex(R"(BZTMP LOG \d\d-\d\d-\d{4}-\d\d-\d\d-\d\d \d+\.PDF)")))
        << *pdf;
    EXPECT_TRUE(fs::is_regular_file(*pdf));
    EXPECT_EQ(opened, std::vector<fs::path>{*pdf});
    EXPECT_GE(PdfPages(*pdf).size(), 2u);
    // The registration recorded the installed version.
    EXPECT_EQ(registry.GetString(kKey, "LastReg_Version"), "1.2.0.0");
    EXPECT_EQ(registry.GetString(kKey, "LastReg_Build"), "7");
}

TEST_F(PrintFlow, ReportNamedByItsDrivePath) {
    // The prefix/dosdevices/c: folder is where the drive path C:\R\LOG is found on the host.
    fs::path host = dir.Write("prefix/dosdevices/c:/R/LOG/IMPOR3.TXT", JoinCrLf(SampleHeader()));
    std::optional<fs::path> pdf = PrintTextReport(services, "C:\\R\\LOG\\IMPOR3.TXT", true, "C");
    ASSERT_TRUE(pdf);
    EXPECT_NE(PdfPages(*pdf)[0].find("IMPOR3.TXT"), std::string::npos) << "named at the page foot";
    // A drive without a folder is no report.
    EXPECT_FALSE(PrintTextReport(services, "Q:\\R\\LOG\\IMPOR3.TXT", true, "C"));
    EXPECT_TRUE(sink.shown.empty());
    // Printing leaves the report file in place.
    EXPECT_TRUE(fs::exists(host));
}

TEST_F(PrintFlow, HeaderOnlyReportIsPrinted) {
    WriteFile(report, JoinCrLf(SampleHeader()));
    // A layout drive given as "C:" is accepted as well as "C".
    std::optional<fs::path> pdf = PrintTextReport(services, report, true, "C:");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(opened.size(), 1u);
    std::vector<std::string> pages = PdfPages(*pdf);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].find("RECUPERO DEI DATI DA CONTABILITA'/PAGHE"), std::string::npos);
}

TEST_F(PrintFlow, NoReportNothingHappens) {
    WriteFile(dir.path() / "LOG" / "EMPTY.TXT", "");
    // An empty path, a missing file and an empty file all return without a message, a PDF or an
    // opened document.
    for (const fs::path& p :
         {fs::path(), dir.path() / "LOG" / "MISSING.TXT", dir.path() / "LOG" / "EMPTY.TXT"}) {
        EXPECT_FALSE(PrintTextReport(services, p, true, "C")) << p;
    }
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(fs::is_empty(temp));
    // No registration was recorded, which shows the component was never created.
    EXPECT_FALSE(registry.GetString(kKey, "LastReg_Version")) << "the component was not created";
}

TEST_F(PrintFlow, FailedWriteShows90063AndKeepsTheReport) {
    const std::string before = ReadFile(report);
    // The temporary folder is a regular file, so writing the PDF under it fails.
    services.temp_folder = dir.Write("notafolder", "x");  // a file where the folder should be
    EXPECT_FALSE(PrintTextReport(services, report, true, "C"));
    ASSERT_EQ(sink.shown.size(), 1u);
    // Message 90063 with %1 replaced by the description, the path in brackets and the error number
    // 76.
    EXPECT_TRUE(std::regex_match(sink.shown[0].text,
                                 std::regex("Errore nella stampa: Impossibile scrivere il file .*"
                                            "notafolder/BZTMP LOG .*\\.PDF \\(.*\\) 76")))
        << sink.shown[0].text;
    // The style comes from the Buttons value of message 90063 in the table.
    EXPECT_EQ(sink.shown[0].style, platform::kMbIconWarning);
    EXPECT_EQ(ReadFile(report), before);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(aborts, 0);
}

TEST_F(PrintFlow, ComponentNotInstalledIsReported) {
    fs::remove(component_folder / "LASTVER.INI");
    EXPECT_FALSE(PrintTextReport(services, report, true, "C"));
    // The missing version file gives its own message, and printing then fails with error 91
    // because no component object exists.
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "File C:\\NOVA-STD\\RepoLayer\\LASTVER.INI non trovato",
                           "Errore nella stampa: Variabile oggetto o variabile del blocco With non "
                           "impostata 91"}));
    EXPECT_EQ(sink.shown[0].style, platform::kMbIconError);
    EXPECT_EQ(aborts, 0) << "a plain error box does not stop the program";
    EXPECT_FALSE(registry.GetString(kKey, "LastReg_Version"));
    EXPECT_TRUE(fs::exists(report));
}

TEST_F(PrintFlow, ComponentVersionMustMatchTheInstallation) {
    const std::string old_folder = "C:\\OLD\\RepoLayer";
    dir.Write("prefix/dosdevices/c:/OLD/RepoLayer/LASTVER.INI", VersionFile("1.0.0.0", "3"));
    const std::string mismatch =
        "Versione della funzionalit\xE0 non corrispondente.\nTrovata versione = 1.0.0.0 (3).\n"
        "Necessaria versione = 1.2.0.0 (7).\nEseguire nuovamente l'installazione della procedura "
        "RED760.";
    const std::string creation =
        "Errore in creazione Serv_InteropRepoLayer.ComPrint\n429 "
        "Creazione impossibile";
    const std::string no_object =
        "Errore nella stampa: Variabile oggetto o variabile del blocco With non impostata 91";
    struct Case {
        const char* name;
        std::vector<std::string> app_paths;
        std::size_t creations;
        std::vector<std::string> shown;  // empty: printed
    };
    // Each case resets the counters; three creations at most, and the mismatch or creation message
    // is shown once before the final error, however many attempts failed.
    const std::vector<Case> cases = {
        {"always the old component", {old_folder}, 3, {mismatch, no_object}},
        {"the old one, then the installed one", {old_folder, "C:\\NOVA-STD\\RepoLayer"}, 2, {}},
        {"creation fails every time", {""}, 3, {creation, no_object}},
        {"creation fails once", {"", "C:\\NOVA-STD\\RepoLayer"}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.shown.clear();
        opened.clear();
        created = 0;
        FactoryWithAppPaths(c.app_paths);
        std::optional<fs::path> pdf = PrintTextReport(services, report, true, "C");
        EXPECT_EQ(created, c.creations);
        EXPECT_EQ(Texts(), c.shown);
        EXPECT_EQ(pdf.has_value(), c.shown.empty());
        EXPECT_EQ(opened.size(), c.shown.empty() ? 1u : 0u);
        if (!c.shown.empty()) {
            EXPECT_EQ(sink.shown[0].style, platform::kMbIconError);
        }
    }
}

TEST_F(PrintFlow, ComponentWithoutAppPathIsAccepted) {
    class NoAppPath : public ReportingComponent {
      public:
        // Wraps a real component so printing works while AppPath always fails.
        explicit NoAppPath(std::unique_ptr<ReportingComponent> inner) : inner_(std::move(inner)) {}
        std::optional<ComError> AppPath(std::string&) override {
            // 438 from AppPath is not a failed version check: the component is used and created
            // only once.
            return ComError{438, "Propriet\xE0 non supportata"};
        }
        std::optional<ComError> IMPOSTAZIONI(const std::string& y, const std::string& l) override {
            return inner_->IMPOSTAZIONI(y, l);
        }
        std::optional<ComError> PrintFile(bool a, const std::string& y, bool b,
                                          const std::string& t, bool p, std::string& pdf,
                                          std::string& rep) override {
            return inner_->PrintFile(a, y, b, t, p, pdf, rep);
        }

      private:
        std::unique_ptr<ReportingComponent> inner_;
    };
    services.create = [this](const std::string&, ComError&) -> std::unique_ptr<ReportingComponent> {
        ++created;
        // An AppPath that would not match the installation, showing the folder is never read.
        return std::make_unique<NoAppPath>(MakePdfReportingComponent("X:\\NOWHERE"));
    };
    EXPECT_TRUE(PrintTextReport(services, report, true, "C"));
    EXPECT_EQ(created, 1u);
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(PrintFlow, HostedModeCreatesWithoutRegistration) {
    // In hosted mode neither the version file nor the installed folder is checked, and the
    // registry is not written.
    services.sql_db_unico = true;
    // Neither the version file nor the registry matter in hosted mode.
    fs::remove(component_folder / "LASTVER.INI");
    FactoryWithAppPaths({"C:\\OLD\\RepoLayer"});
    EXPECT_TRUE(PrintTextReport(services, report, true, "C"));
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_FALSE(registry.GetString(kKey, "LastReg_Version"));

    // A failed creation is shown at once, with no further attempts.
    created = 0;
    // One creation only: hosted mode shows the failure at once instead of trying again.
    FactoryWithAppPaths({""});
    EXPECT_FALSE(PrintTextReport(services, report, true, "C"));
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "Errore in creazione Serv_InteropRepoLayer.ComPrint\n429 Creazione "
                           "impossibile",
                           "Errore nella stampa: Variabile oggetto o variabile del blocco With non "
                           "impostata 91"}));
}

TEST_F(PrintFlow, RegistrationIsSkippedWhenCurrentAndRedoneWhenNot) {
    // A registration of another version: the component is registered again
    // and the installed version recorded.
    registry.SetString(kKey, "LastReg_Version", "1.1.0.0");
    registry.SetString(kKey, "LastReg_Build", "7");
    ASSERT_TRUE(PrintTextReport(services, report, true, "C"));
    EXPECT_EQ(registry.GetString(kKey, "LastReg_Version"), "1.2.0.0");

    // Once current, no registration is needed: the registry is not written.
    fs::path reg = installation.RegistryFile();
    auto stamp = fs::last_write_time(reg);
    // The stamp is moved back an hour so that any rewrite, even within the same clock tick,
    // changes it.
    fs::last_write_time(reg, stamp - std::chrono::hours(1));
    stamp = fs::last_write_time(reg);
    ASSERT_TRUE(PrintTextReport(services, report, true, "C"));
    // An unchanged stamp means the registry file was not rewritten for a registration that is
    // already current.
    EXPECT_EQ(fs::last_write_time(reg), stamp);
}

// Records the calls made on it; raises the errors it is given.
class RecordingComponent : public ReportingComponent {
  public:
    struct Log {
        std::vector<std::string> calls;
        std::optional<ComError> settings_error, print_error;
    };
    explicit RecordingComponent(Log& log) : log_(log) {}
    // Reports the installed folder, so the version check passes and the component is created only
    // once.
    std::optional<ComError> AppPath(std::string& path) override {
        path = "C:\\NOVA-STD\\RepoLayer";
        return std::nullopt;
    }
    std::optional<ComError> IMPOSTAZIONI(const std::string& year,
                                         const std::string& layout) override {
        log_.calls.push_back("IMPOSTAZIONI(" + year + ", " + layout + ")");
        return log_.settings_error;
    }
    std::optional<ComError> PrintFile(bool a, const std::string& year, bool b,
                                      const std::string& text, bool preview, std::string& pdf,
                                      std::string& report) override {
        // Only the parent of the PDF path is logged, since the file name carries the time and
        // ticks.
        log_.calls.push_back("PrintFile(" + std::to_string(a) + ", " + year + ", " +
                             std::to_string(b) + ", '" + text + "', " + std::to_string(preview) +
                             ", " + fs::path(pdf).parent_path().string() + ", " + report + ")");
        return log_.print_error;
    }

  private:
    Log& log_;
};

TEST_F(PrintFlow, CallsOnTheComponentAndTheErrorReported) {
    struct Case {
        const char* name;
        const char* layout_drive;
        bool preview;
        std::optional<ComError> settings_error, print_error;
        std::string layout;  // expected layout folder
        std::string shown;   // expected message, "" when printed
    };
    // The layout folder is built from the first character of layout_drive in its own case, so
    // "d:\\X" gives d:\NOVA-STD\RepoLayer\Layout.
    const std::vector<Case> cases = {
        {"drive letter", "C", true, {}, {}, "C:\\NOVA-STD\\RepoLayer\\Layout", ""},
        {"first letter of a path", "d:\\X", false, {}, {}, "d:\\NOVA-STD\\RepoLayer\\Layout", ""},
        {"settings fail",
         "C",
         true,
         ComError{5, "Impostazioni"},
         {},
         "C:\\NOVA-STD\\RepoLayer\\Layout",
         "Errore nella stampa: Impostazioni 5"},
        {"both fail: the last error is reported", "C", true, ComError{5, "Impostazioni"},
         ComError{7, "Stampa"}, "C:\\NOVA-STD\\RepoLayer\\Layout", "Errore nella stampa: Stampa 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingComponent::Log log{{}, c.settings_error, c.print_error};
        // Each case gets a new factory bound to its own log, so calls from one case do not mix
        // with the next.
        services.create = [&log](const std::string&, ComError&) {
            return std::make_unique<RecordingComponent>(log);
        };
        sink.shown.clear();
        opened.clear();
        std::optional<fs::path> pdf = PrintTextReport(services, report, c.preview, c.layout_drive);
        // PrintFile is called even after IMPOSTAZIONI fails, and when both fail only the last
        // error is shown.
        EXPECT_EQ(log.calls, (std::vector<std::string>{
                                 "IMPOSTAZIONI(2020, " + c.layout + ")",
                                 "PrintFile(0, 2020, 0, '', " + std::to_string(c.preview) + ", " +
                                     temp.string() + ", " + report.string() + ")"}));
        EXPECT_EQ(Texts(),
                  c.shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shown});
        EXPECT_EQ(pdf.has_value(), c.shown.empty());
        EXPECT_EQ(opened.size(), c.shown.empty() ? 1u : 0u);
    }
}

TEST(PrintHosted, HostedModeFollowsTheSqlObjectOrTheMenuLogonFile) {
    ScratchDir dir;
    EnvGuard env;
    // LOCALAPPDATA points into the scratch folder, where HostedMode looks for
    // Brezzola/QuarMenuLogon.xml.
    env.Set("LOCALAPPDATA", dir.path().c_str());
    platform::CapturingMessageSink sink;
    MessageTable messages(sink);
    platform::Installation inst(dir.path() / "prefix");
    platform::Registry reg(dir.path() / "system.reg");
    PrintServices s(messages, inst, reg, "C:", "RED760");

    // While sql_db_unico has not been set, the presence of the menu logon file decides.
    EXPECT_FALSE(HostedMode(s));
    dir.Write("Brezzola/QuarMenuLogon.xml", "<x/>");
    EXPECT_TRUE(HostedMode(s));
    s.sql_db_unico = false;
    EXPECT_FALSE(HostedMode(s)) << "the SQL object, when it exists, decides";
    s.sql_db_unico = true;
    EXPECT_TRUE(HostedMode(s));
}

TEST(PrintHosted, PdfFileNameCarriesDateTimeAndTicks) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from zero, so month 0 is written as 01; each field is
    // zero-padded to two digits and the ticks follow after a space.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(PdfFileName(t, 123456), "BZTMP LOG 05-01-2026-07-08-09 123456.PDF");
}

// OpenDocument starts a launcher found on PATH; fake launchers record their
// arguments in a file.
class OpenDocumentTest : public ::testing::Test {
  protected:
    // The scratch folder must exist before installation and registry take paths under it, which
    // member order ensures.
    OpenDocumentTest()
        : installation(dir.path() / "prefix"),
          registry(dir.path() / "system.reg"),
          messages(sink),
          services(messages, installation, registry, "C:", "RED760") {
        services.sql_db_unico = false;
        fs::path bin = dir.path() / "bin";
        // Each fake launcher writes its arguments one per line to a file named after it with .args
        // added.
        for (const char* name : {"ZavuZeraDovovude.exe", "xdg-open"}) {
            fs::path script =
                dir.Write(fs::path("bin") / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                      (dir.path() / name).string() + ".args\"\n");
            // Without the execute bits the scripts could not be run from PATH.
            fs::permissions(script, fs::perms::owner_all);
        }
        // bin comes first on PATH, so the fake launchers are found before any installed ones.
        env.Set("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
        document = dir.Write("BZTMP LOG 01.PDF", "%PDF");
    }

    // The arguments a launcher received, waiting for it to write them.
    std::string ArgsOf(const char* launcher) {
        fs::path f = dir.path() / (std::string(launcher) + ".args");
        // The launcher may run after OpenDocument returns, so the file is polled for up to 100 x
        // 50 ms = 5 s; the extra 50 ms after it lets the script finish writing.
        for (int i = 0; i < 100 && !fs::exists(f); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ReadFile(f);
    }

    ScratchDir dir;
    EnvGuard env;
    platform::Installation installation;
    platform::Registry registry;
    platform::CapturingMessageSink sink;
    MessageTable messages;
    PrintServices services;
    fs::path document;
};

TEST_F(OpenDocumentTest, HostedModeUsesTheSuiteLauncher) {
    services.sql_db_unico = true;
    OpenDocument(services, document);
    // In hosted mode the launcher receives the document and then OnLocal.
    EXPECT_EQ(ArgsOf("ZavuZeraDovovude.exe"), document.string() + "\nOnLocal\n");
}

TEST_F(OpenDocumentTest, DesktopOpensTheDocument) {
    // With DISPLAY set and not hosted, xdg-open receives the document as its only argument.
    env.Set("DISPLAY", ":0");
    OpenDocument(services, document);
    EXPECT_EQ(ArgsOf("xdg-open"), document.string() + "\n");
}

TEST_F(OpenDocumentTest, MissingFileOrNoLauncherIsIgnored) {
    env.Set("DISPLAY", ":0");
    services.sql_db_unico = true;
    OpenDocument(services, dir.path() / "missing.pdf");
    // No launcher at all: nothing happens and nothing fails.
    env.Set("PATH", "/nonexistent");
    OpenDocument(services, document);
    services.sql_db_unico = false;
    OpenDocument(services, document);
    EXPECT_TRUE(sink.shown.empty());
    // The missing file never reached a launcher.
    EXPECT_FALSE(fs::exists(dir.path() / "ZavuZeraDovovude.exe.args"));
}

}  // namespace
}  // namespace xfr::services
