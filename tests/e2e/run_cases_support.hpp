// The fixture helpers shared by the end-to-end suites that run the real
// xfr760 on copies of one sample installation made by xfr760-admin sample:
// input-line builders, report lines, the installation of one test, the
// archives of company 001 and the fixture that makes the copies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "e2e/json.hpp"
#include "e2e/spawn.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/archives_fixture.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"
#include "transfer/derived_keys.hpp"

namespace xfr::testing::cases {

namespace fs = std::filesystem;
using Result = xfr::testing::SpawnResult;

inline const std::string kAdmin = XFR760_BINARY_DIR "/bin/xfr760-admin";
inline const std::string kXfr760 = XFR760_BINARY_DIR "/bin/xfr760";

constexpr std::size_t kHeaderBytes = 129 + 2 + 5 * 132;

// ---- Input records ---------------------------------------------------------

// A field of an input record: its text at a record-object position (the
// character column is position / 2 + 1).
struct InputField {
    int position;
    std::string text;
};

// An amount of 12 characters, right-aligned.
inline InputField Amount(int position, const std::string& value) {
    return {position, std::string(12 - value.size(), ' ') + value};
}

// One line of an input file: the common head (fiscal code in columns 4-14,
// the calendar year 2019, declaration type in column 33, subject type in
// column 34), the fields given, and CR LF.
inline std::string InputLine(std::size_t length, const std::string& code, char type, char subject,
                             const std::vector<InputField>& fields = {}) {
    std::string r(length, ' ');
    r.replace(3, code.size(), code);
    r.replace(15, 16, "0101201931122019");
    r[32] = type;
    r[33] = subject;
    for (const InputField& f : fields)
        r.replace(static_cast<std::size_t>(f.position / 2), f.text.size(), f.text);
    return r + "\r\n";
}

constexpr std::size_t kFrontLength = 1634;  // layout 801, "760-ANA"

// A front-page line ("760-ANA").
inline std::string FrontPage(const std::string& code, char type, char subject,
                             const std::vector<InputField>& fields = {}) {
    return InputLine(kFrontLength, code, type, subject, fields);
}

// ---- Report lines ----------------------------------------------------------

inline std::string Pad(std::string s, std::size_t width) {
    s.resize(width, ' ');
    return s;
}

// The lines of a report body that are about records, without the lines about
// single fields of a record.
inline std::string RecordLines(const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find("\r\n", at);
        end = end == std::string::npos ? body.size() : end + 2;
        const std::string line = body.substr(at, end - at);
        if (line.find("|Importo '") == std::string::npos &&
            line.find(": data alle colonne ") == std::string::npos) {
            out += line;
        }
        at = end;
    }
    return out;
}

// A body line of the control report for a record of the 2019 calendar year
// with an 11-character fiscal code.
inline std::string Line(const std::string& number, char type, const std::string& code, char model,
                        const std::string& section, const std::string& message = "") {
    return "| " + number + " |01/01/2019|31/12/2019|" + type + "| |" + Pad(code, 17) + "|" + model +
           "|" + Pad(section, 17) + "|" + (message.empty() ? "X" : " ") + "|" + Pad(message, 55) +
           "|\r\n";
}

// ---- The installation of one test ------------------------------------------

struct Installation {
    fs::path prefix, cwd, input, company, log;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;

    void WriteInput(const std::string& name, const std::string& bytes) const {
        std::ofstream(input / name, std::ios::binary) << bytes;
    }
    fs::path ArchivesFolder() const { return company.parent_path(); }
    void ClearInput() const {
        for (const auto& e : fs::directory_iterator(input)) fs::remove(e.path());
    }
};

// The archives of company 001 of an installation, reached through the
// record manager and the catalogue of the installation. Open only between
// runs: destroying it closes every archive.
class CompanyArchives {
  public:
    explicit CompanyArchives(const fs::path& prefix) : installation_(prefix) {
        const fs::path c_year = installation_.DriveFolder('C') / "SUITE" / "2020" / "760-2020";
        const fs::path tables =
            installation_.DriveFolder('X') / "SUITE" / "2020" / "760-2020" / "TABELLE";
        for (const char* n : {"760", "TCO"}) EXPECT_TRUE(catalogue_.LoadFieldVector(n, c_year));
        for (const char* n : {"760", "TCO"}) EXPECT_TRUE(catalogue_.LoadCatalogue(n, tables));
        ctx_ = std::make_unique<xfr::archive::ArchiveContext>(
            engine_, catalogue_, messages_,
            xfr::testing::SampleArchiveSettings(installation_, "SUITE"));
        xfr::transfer::InstallKeyFieldDeriver(*ctx_);  // records written as the program writes them
        ctx_->CreateWorkAreas();
    }
    ~CompanyArchives() {
        xfr::archive::CloseAllArchives(*ctx_);
        ctx_.reset();
    }

    // Reads the return's record of `archive` by key 1 into its work area;
    // false when the return has none (the area then holds a new record).
    bool Read(int archive, const std::string& number) {
        xfr::archive::ClearArea(*ctx_, archive);
        xfr::archive::ClearAreaPosition(*ctx_, archive);
        xfr::archive::ClearAreaChanged(*ctx_, archive);
        xfr::archive::SetParentKey(*ctx_, 1, number);
        xfr::archive::CurrentArchiveGuard guard(*ctx_, archive);
        int is_new = 0;
        xfr::archive::ReadDocumentRecord(*ctx_, 1, is_new);
        existed_[archive] = is_new == 0;
        return is_new == 0;
    }
    // The stored record of the return, or nullopt.
    std::optional<std::string> Record(int archive, const std::string& number) {
        if (!Read(archive, number)) return std::nullopt;
        return xfr::archive::GetAreaRecord(*ctx_, archive);
    }
    xfr::archive::ClsRs& Area(int archive) { return ctx_->Area(archive); }
    double Value(int archive, int field) { return xfr::archive::FieldValue(*ctx_, archive, field); }
    void SetText(int archive, int position, std::string text) {
        Area(archive).SetCampoString(position, static_cast<int>(text.size()), false, text);
    }
    // Writes the record read last: updated when it existed, else inserted.
    int16_t Write(int archive) {
        xfr::archive::CurrentArchiveGuard guard(*ctx_, archive);
        return existed_[archive] ? xfr::archive::UpdateCurrentRecord(*ctx_)
                                 : xfr::archive::InsertCurrentRecord(*ctx_);
    }
    // Adds a returns-archive record: a copy of `number`'s with another number
    // and identity (the return program's own numbering, a return typed in
    // by hand).
    int16_t AddReturn(const std::string& from, const std::string& number,
                      const std::string& identity) {
        std::optional<std::string> rec = Record(1, from);
        EXPECT_TRUE(rec.has_value()) << from;
        if (!rec) return -1;
        rec->replace(12, 4, number);
        rec->replace(56, 17, Pad(identity, 17));
        xfr::archive::SetAreaRecord(*ctx_, 1, *rec);
        xfr::archive::CurrentArchiveGuard guard(*ctx_, 1);
        std::string position, key_out;
        return xfr::archive::InsertRecord(*ctx_, position, 1, key_out);
    }
    // The records of a rows archive whose key 1 starts with `prefix`, in key
    // order (the rows of one return: number, "039", the archive).
    std::vector<std::string> Rows(int archive, const std::string& prefix) {
        std::vector<std::string> out;
        xfr::archive::CurrentArchiveGuard guard(*ctx_, archive);
        std::string position, key, next;
        int16_t s = xfr::archive::ReadGreaterOrEqual(*ctx_, position, 1, prefix, key);
        while (s == 0 && key.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(xfr::archive::GetAreaRecord(*ctx_, archive));
            s = xfr::archive::ReadNext(*ctx_, position, 1, key, next);
            key = next;
        }
        return out;
    }
    // Inserts a record image into an archive.
    int16_t Insert(int archive, const std::string& record) {
        xfr::archive::SetAreaRecord(*ctx_, archive, record);
        xfr::archive::CurrentArchiveGuard guard(*ctx_, archive);
        std::string position, key_out;
        return xfr::archive::InsertRecord(*ctx_, position, 1, key_out);
    }
    // The numbers of the returns, in key order, with their identities.
    std::vector<std::pair<std::string, std::string>> Returns() {
        std::vector<std::pair<std::string, std::string>> out;
        xfr::archive::CurrentArchiveGuard guard(*ctx_, 1);
        std::string position, key, next;
        for (int16_t s = xfr::archive::ReadFirst(*ctx_, position, 1, key); s == 0;
             s = xfr::archive::ReadNext(*ctx_, position, 1, key, next), key = next) {
            const std::string rec = xfr::archive::GetAreaRecord(*ctx_, 1);
            out.emplace_back(rec.substr(12, 4), rec.substr(56, 17));
        }
        return out;
    }

  protected:
    xfr::platform::Installation installation_;
    xfr::platform::CapturingMessageSink sink_;
    xfr::btrieve::Engine engine_;
    xfr::services::MessageTable messages_{sink_};
    xfr::archive::Catalogue catalogue_{engine_, messages_,
                                       xfr::services::MessageLoader(engine_, messages_)};
    std::unique_ptr<xfr::archive::ArchiveContext> ctx_;
    std::map<int, bool> existed_;
};

// The fixture of a suite of cases: one sample installation for the suite,
// a copy of it for each test.
class SampleCases : public ::testing::Test {
  protected:
    // One sample installation for the whole suite (its user store's access
    // code takes a deliberately slow hash); every test works on a copy.
    static void SetUpTestSuite() {
        template_ = new TempPrefix;
        const fs::path dir = template_->Path() / "sample";
        Result r = xfr::testing::SpawnProgram(
            template_->Path(),
            {kAdmin, "sample", dir.string(), "--returns", "1", "--seed", "1", "--sources",
             XFR760_SOURCE_DIR "/sample"},
            {{"PATH", "/usr/bin:/bin"}, {"HOME", template_->Path().string()}});
        ASSERT_EQ(r.status, 0) << r.err;
        json_ = new Json;
        ASSERT_TRUE(JsonReader(r.out).Parse(*json_)) << r.out;
        ASSERT_EQ(json_->kind, Json::kObject);
        ASSERT_EQ(json_->members["args"].items.size(), 10u);
    }
    static void TearDownTestSuite() {
        delete json_;
        json_ = nullptr;
        delete template_;
        template_ = nullptr;
    }

    // A copy of the sample with an empty input folder; the JSON's host paths
    // moved to the copy.
    Installation MakeInstallation(const std::string& name) {
        Installation inst;
        const std::string from = json_->members["prefix"].text;
        inst.prefix = scratch_.Path() / name;
        fs::copy(from, inst.prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        auto moved = [&](const std::string& path) {
            return path.rfind(from, 0) == 0 ? inst.prefix.string() + path.substr(from.size())
                                            : path;
        };
        for (const auto& [k, v] : json_->members["env"].members) inst.env[k] = moved(v.text);
        inst.env["PATH"] = "/usr/bin:/bin";
        inst.env["HOME"] = inst.prefix.string();
        inst.cwd = moved(json_->members["cwd"].text);
        for (const Json& a : json_->members["args"].items) inst.args.push_back(a.text);
        inst.input = moved(json_->members["input_dir"].text);
        inst.company = moved(json_->members["company_dir"].text);
        inst.log = fs::path(moved(json_->members["report"].text)).parent_path();
        inst.ClearInput();
        fs::create_directories(inst.prefix / "spawn");
        return inst;
    }

    std::vector<std::string> Argv(const Installation& inst,
                                  const std::map<int, std::string>& changed = {}) {
        std::vector<std::string> argv = {kXfr760};
        argv.insert(argv.end(), inst.args.begin(), inst.args.end());
        for (const auto& [n, v] : changed) argv[static_cast<std::size_t>(n)] = v;
        return argv;
    }

    // Runs xfr760 to its end, with arguments changed by number (1 to 10).
    Result Run(const Installation& inst, const std::map<int, std::string>& changed = {}) {
        return xfr::testing::SpawnProgram(inst.prefix / "spawn", Argv(inst, changed), inst.env,
                                          inst.cwd);
    }

    // The report body (the lines after the six header lines) of a user.
    static std::string Body(const Installation& inst, int user = 1) {
        const fs::path file = inst.log / ("IMPOR00" + std::to_string(user) + ".TXT");
        EXPECT_TRUE(fs::exists(file)) << file;
        const std::string report = ReadWholeFile(file);
        EXPECT_GE(report.size(), kHeaderBytes);
        return report.size() > kHeaderBytes ? report.substr(kHeaderBytes) : "";
    }

    static inline TempPrefix* template_ = nullptr;
    static inline Json* json_ = nullptr;
    TempPrefix scratch_;
};

}  // namespace xfr::testing::cases
