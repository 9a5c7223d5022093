// The xfr760 executable running a transfer on a small installation built for
// the test: the user-management store of xfr760-admin, the sample catalogue
// built by xfr760-admin, an input folder with the exported files. The
// control report is checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/spawn.hpp"
#include "run/startup_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using xfr::testing::ReadWholeFile;
using xfr::testing::TempPrefix;

using Result = xfr::testing::SpawnResult;

const char* const kHeader2 =
    " * = DATI RECUPERATI  X = RECUPERO DATI ESEGUITO  Z = SIMULAZIONE  M = TIPO MODELLO (S = "
    "SOCIETA'; E = ENTI)                      \r\n";
const char* const kHeader3 =
    " T = TIPO DICHIARAZIONE (O =ORDINARIA; C =CORRETTIVA NEI TERMINI; I =INTEGRATIVA; R "
    "=RETTIFICATIVA; A =INTEGRATIVA ART.2 C.8)     \r\n";
const char* const kRule =
    "+------+----------+----------+-+-+-----------------+-+-----------------+-+-------------------"
    "------------------------------------+\r\n";
const char* const kTitles =
    "|SC/ENC| INI. ES. | FIN. ES. |T|Z|CODICE FISCALE   |M|*                |X|MANCATO RECUPERO: "
    "QUADRI NON INSERITI/NON AGGIORNATI   |\r\n";

class TransferRunE2e : public ::testing::Test {
  protected:
    TransferRunE2e() {
        prefix.WriteRegistry("\"X:\"=\"R\"");
        fs::create_directories(prefix.Path() / "home");
        fs::create_directories(prefix.Path() / "cwd");
        env["XFR760_PREFIX"] = prefix.Path().string();
        env["HOME"] = (prefix.Path() / "home").string();
        env["PATH"] = "/usr/bin:/bin";
        env["LPDEST"] = "lp0";

        const fs::path year = prefix.DriveX() / "R" / "2020" / "760-2020";
        archives = year / "ARCHIVI";
        input = prefix.DriveX() / "IN";
        fs::create_directories(archives / "001");
        fs::create_directories(year / "TABELLE");
        fs::create_directories(input);

        // The user-management store with the program records and user 1.
        Result users = Run("xfr760-admin", {"users", "setup-sample", "X:\\R", "X:", "R"});
        EXPECT_EQ(users.status, 0) << users.err;
        std::ofstream(prefix.DriveX() / "R" / "DrvUte.ini", std::ios::binary)
            << "[Drive]\r\nDbUtenti=X:\r\n";

        // The sample catalogue: vectors in the year folder, the rest in TABELLE.
        const fs::path built = prefix.Path() / "catalog";
        Result cat = Run("xfr760-admin",
                         {"catalog", "build", XFR760_SOURCE_DIR "/sample/catalog", built.string()});
        EXPECT_EQ(cat.status, 0) << cat.err;
        for (const auto& e : fs::directory_iterator(built)) {
            const bool vector = e.path().extension() == ".TAB";
            fs::copy_file(e.path(), (vector ? year : year / "TABELLE") / e.path().filename());
        }
    }

    Result Run(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {XFR760_BINARY_DIR "/bin/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        return xfr::testing::SpawnProgram(prefix.Path(), argv, env, prefix.Path() / "cwd");
    }

    Result Transfer() {
        return Run("xfr760", {"X", "X", "X:\\IN", "1", "0", "0", "0", "0", "0", "0"});
    }

    // The report of the run: the one IMPOR file of the LOG folder.
    std::string Report() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(archives / "LOG", ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("IMPOR", 0) == 0 && e.path().extension() == ".TXT") {
                found.push_back(e.path());
            }
        }
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::string() : ReadWholeFile(found.front());
    }

    // The header with its first line (date and time) checked apart.
    static void ExpectHeader(const std::string& report) {
        const std::size_t first_end = report.find("\r\n");
        ASSERT_NE(first_end, std::string::npos);
        const std::string first = report.substr(0, first_end);
        EXPECT_EQ(first.size(), 129u);
        EXPECT_EQ(first.rfind(" RECUPERO DEI DATI DA CONTABILITA'/PAGHE", 0), 0u);
        EXPECT_EQ(first.substr(102, 6), "DATA: ");
        EXPECT_EQ(first.substr(118, 6), " ORA: ");
        const std::string rest = report.substr(first_end + 2, 5 * 132);
        EXPECT_EQ(rest, std::string(kHeader2) + kHeader3 + kRule + kTitles + kRule);
    }

    static std::string Body(const std::string& report) {
        return report.size() > 129 + 2 + 5 * 132 ? report.substr(129 + 2 + 5 * 132) : "";
    }

    void WriteInput(const std::string& name, const std::string& bytes) {
        std::ofstream(input / name, std::ios::binary) << bytes;
    }

    TempPrefix prefix;
    std::map<std::string, std::string> env;
    fs::path archives, input;
};

// A file line: no number, no section, blank identity and subject.
std::string FileLine(const std::string& message) {
    std::string m = message;
    m.resize(55, ' ');
    return "| ---- |          |          | | |                 | |                 | |" + m +
           "|\r\n";
}

// A record of `length` characters with the common head and the line end.
std::string InputRecord(int length, const std::string& code, char type, char subject) {
    std::string r(static_cast<std::size_t>(length), ' ');
    r.replace(3, code.size(), code);
    r.replace(15, 16, "0101201931122019");
    r[32] = type;
    r[33] = subject;
    return r + "\r\n";
}

TEST_F(TransferRunE2e, EmptyInputFolderGivesTheHeaderOnly) {
    Result r = Transfer();
    // No input read, said so: a scheduler must not take it for a done run.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("xfr760 warning: Nessun file da trasferire nella cartella di input "
                         "X:\\IN\\."),
              std::string::npos)
        << r.err;
    const std::string report = Report();
    ExpectHeader(report);
    EXPECT_EQ(report.size(), 129u + 2 + 5 * 132) << Body(report);
}

TEST_F(TransferRunE2e, AFileWithAnExtensionStopsAfterTheHeader) {
    // "RF-QUA" only with an extension: one status 8 line, and not even the
    // front-page file is read.
    WriteInput("RF-QUA.TXT", "anything");
    WriteInput("760-ANA", InputRecord(1634, "01234567897", '1', '0'));
    Result r = Transfer();
    // No input was read: a scheduler must not take the run for a done one.
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string report = Report();
    ExpectHeader(report);
    EXPECT_EQ(Body(report), FileLine("Nome file sequenziali con estensione"));
    EXPECT_FALSE(fs::exists(archives / "001" / "R760001.BTR"));
}

TEST_F(TransferRunE2e, SectionRecordsWithoutTheirReturnOrWithBadKeysGetLines) {
    // An RG record for a return that does not exist, an RG record with a
    // bad fiscal code, one of a type not allowed and a blank one (no line).
    WriteInput("RG-ENTI", InputRecord(2337, "01234567897", '1', '1') +
                              InputRecord(2337, "ABCDEFGHIJK", '1', '1') +
                              InputRecord(2337, "01234567897", '7', '1') +
                              InputRecord(2337, "", '1', '1'));
    Result r = Transfer();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("RG-ENTI"), std::string::npos) << r.err;
    const std::string report = Report();
    ExpectHeader(report);
    EXPECT_EQ(Body(report),
              "| ---- |01/01/2019|31/12/2019| | |01234567897      | |RG/Dati x ISA    | |"
              "Dichiarazione inesistente in archivio Redditi SC/ENC   |\r\n"
              "| ---- |01/01/2019|31/12/2019| | |ABCDEFGHIJK      | |RG/Dati x ISA    | |"
              "Codice fiscale errato                                  |\r\n"
              "| 0000 |01/01/2019|31/12/2019| | |01234567897      | |RG/Dati x ISA    | |"
              "Tipo dichiarazione non ammesso                         |\r\n");
}

TEST_F(TransferRunE2e, FrontPageCreatesTheReturnThatAnRgRecordFinds) {
    WriteInput("760-ANA", InputRecord(1634, "01234567897", '1', '1'));
    WriteInput("RG-ENTI", InputRecord(2337, "01234567897", '1', '1'));
    Result r = Transfer();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string report = Report();
    ExpectHeader(report);
    EXPECT_EQ(Body(report),
              "| 0001 |01/01/2019|31/12/2019|O| |01234567897      |E|Frontespizio     |X|"
              "                                                       |\r\n"
              "| 0001 |01/01/2019|31/12/2019|O| |01234567897      |E|RG/Dati x ISA    |X|"
              "                                                       |\r\n");
    EXPECT_TRUE(fs::exists(archives / "001" / "R760001.BTR"));

    // A second run finds the return under its type: no new return.
    r = Transfer();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(Report()), Body(report));
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

TEST_F(TransferRunE2e, AttachmentsAreCopiedOnlyWithinTheirFolders) {
    // The attachment's name is the identity with blanks as "_": a fiscal
    // code that climbs out of the folders must not name the file copied.
    const std::string climbing = "1..\\..\\ATTX";
    WriteInput("760-ANA",
               InputRecord(1634, "01234567897", '1', '0') + InputRecord(1634, climbing, '1', '0'));
    WriteInput("01234567897______.XML", "<a/>");
    std::ofstream(prefix.DriveX() / "ATTX______.XML", std::ios::binary) << "<b/>";
    Result r = Transfer();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(archives / "001" / "01234567897______.XML"), "<a/>");
    for (const auto& e : fs::recursive_directory_iterator(prefix.DriveX() / "R")) {
        EXPECT_EQ(e.path().filename().string().find("ATTX"), std::string::npos) << e.path();
    }
    // Such a code is no fiscal code: it makes no return, and its line says so.
    const std::string body = Body(Report());
    EXPECT_NE(body.find("| 0001 |"), std::string::npos) << body;
    EXPECT_EQ(body.find("| 0002 |"), std::string::npos) << body;
    EXPECT_NE(body.find("|1..\\..\\ATTX      | |Frontespizio     | |Codice fiscale errato"),
              std::string::npos)
        << body;
}

// The installation of xfr760-admin sample, run as its script says.
TEST(SampleInstallation, RunTransfersTheFrontPagesAndRgRecords) {
    TempPrefix scratch;
    const fs::path dir = scratch.Path() / "sample";
    const std::string admin = XFR760_BINARY_DIR "/bin/xfr760-admin";
    const std::string xfr = XFR760_BINARY_DIR "/bin/xfr760";
    const std::string out = (scratch.Path() / "out").string();
    const std::string cmd = admin + " sample " + dir.string() + " --returns 3 --sources " +
                            XFR760_SOURCE_DIR "/sample > " + out + " 2>&1 && " + dir.string() +
                            "/run-xfr760 " + xfr + " >> " + out + " 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << ReadWholeFile(out);
    std::string report;
    for (const auto& e : fs::directory_iterator(dir / "dosdevices" / "x:" / "SUITE" / "2020" /
                                                "760-2020" / "ARCHIVI" / "LOG")) {
        if (e.path().filename().string().rfind("IMPOR", 0) == 0 && e.path().extension() == ".TXT")
            report = ReadWholeFile(e.path());
    }
    ASSERT_FALSE(report.empty()) << ReadWholeFile(out);
    // Every line 130 characters and CR LF; front pages and RG records written.
    std::size_t lines = 0, front = 0, rg = 0;
    for (std::size_t at = 129 + 2; at < report.size(); at += 132, ++lines) {
        const std::string line = report.substr(at, 132);
        ASSERT_EQ(line.substr(130), "\r\n") << line;
        if (line.find("|Frontespizio     |X|") != std::string::npos) ++front;
        if (line.find("|RG/Dati x ISA    |X|") != std::string::npos) ++rg;
    }
    EXPECT_GE(front, 1u) << report;
    EXPECT_GE(rg, 1u) << report;
}

}  // namespace
