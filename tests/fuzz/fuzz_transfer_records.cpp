// The record reader of the sequential input files and the identity and
// search path of the transfer run, on a real installation: the sample
// catalogue and a company of a few returns, created once in a temporary
// folder by the transfer itself from the sample exports.
//
// Input: the first byte chooses the file and the way the rest becomes it;
// the rest is the file's contents.
//   bits 0-2  the file: 760-ANA, RG-ENTI, RF-ALTA, RF-EROG, RX-QUA,
//             IR-PUBBL, RF-QUA, ACP-SOC (IR-PUBBL only reaches the identity,
//             the search and the checks before a section)
//   bit 3     compact: the rest is split at "\n"; each piece becomes one
//             record, cut or padded with blanks to the layout's length and
//             followed by CR LF (so short inputs reach deep into a record)
//   bit 4     compact: the last piece is written as it is (a partial record)
//   bit 5     compact: an end-of-file mark (byte 26) follows
//   bit 6     quiet mode
//   bit 7     returns are not locked
// A rest that starts with "@" and the name of an input file of the run, up to
// a "\n", goes to that file instead (RE-ENTI, RD-ENTI, EC-SOC, EC-ENTI, ...).
// Without bit 3 the rest is written to the file byte for byte. The reader
// reads every record; the first three go through the run.
//
// Checked for every input: the reader gives exactly the whole records of the
// file (NULs as blanks, line ends dropped, a trailing partial record and the
// end-of-file mark ignored); every record adds at most one report line of its
// own (and a line per negative amount it holds, and one per field that fails
// the record checks: all of them or none); a record whose head the record
// checks refuse (identity, period, codes) writes exactly one line, never
// marked X, and no field lines; the
// report is its six header lines followed by lines of 130 characters ending
// in CR LF, with a return number of 0001 to 9999 where a number is shown;
// archive 1 reads from its first to its last record by key 1, with return
// numbers 0001 to 9999 in ascending order, and no archive error is shown.
//
// The company's archives are kept between inputs and put back from the copy
// made after the set-up every XFR760_FUZZ_RESET inputs (64 when unset) and
// whenever the inputs created more than a few returns. To reproduce a
// finding that depends on earlier inputs, run the reproducer with
// XFR760_FUZZ_RESET=1: the archives are then put back after every input.
// XFR760_FUZZ_SHOW_REPORT=1 copies the set-up's and each input's report to
// standard error; XFR760_FUZZ_EXPORTS=DIR writes the set-up's exports there
// (the seed corpus is made of their records).
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue.hpp"
#include "archive/catalogue_source.hpp"
#include "archive/documents.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/control_report.hpp"
#include "run/input_files.hpp"
#include "run/record_checks.hpp"
#include "run/run_state.hpp"
#include "run/startup.hpp"
#include "run/transfer_run.hpp"
#include "services/message_file.hpp"
#include "tools/admin/sample_exports.hpp"
#include "transfer/derived_keys.hpp"
#include "transfer/forced_data.hpp"

namespace {

namespace fs = std::filesystem;
using namespace xfr;

constexpr std::string_view kFiles[8] = {"760-ANA", "RG-ENTI",  "RF-ALTA", "RF-EROG",
                                        "RX-QUA",  "IR-PUBBL", "RF-QUA",  "ACP-SOC"};
constexpr std::uint8_t kCompact = 0x08;
constexpr std::uint8_t kPartialLast = 0x10;
constexpr std::uint8_t kEndOfFileMark = 0x20;
constexpr std::uint8_t kQuiet = 0x40;
constexpr std::uint8_t kNoLocks = 0x80;

// Records of one input handed to the run; the reader reads them all. A record
// of type 0 whose return does not exist costs 3,000 equality searches.
constexpr std::size_t kMaxHandled = 3;
// Returns the inputs may add before the archives are put back.
constexpr long kMaxNewReturns = 24;
constexpr std::size_t kLineBytes = xfr::run::kReportWidth + 2;
// A negative-amount line: its message column starts with this text.
constexpr std::string_view kNegativeLine = "| |Campo '";
constexpr std::size_t kNegativeAt = 71;
// A field line: a numeric field that is no number, or a date that does not exist.
constexpr std::string_view kFieldLine = "| |Importo '";
constexpr std::string_view kBadDateMark = ": data alle colonne ";

const char* const kArchiveFolder = "\\R\\2020\\760-2020\\ARCHIVI";
const char* const kInputFolder = "\\R\\INPUT\\";

// The temporary installation, removed however the process ends.
char installation_folder[4096] = "";

void RemoveInstallation() {
    if (installation_folder[0] == '\0') return;
    std::error_code ec;
    fs::remove_all(installation_folder, ec);
    installation_folder[0] = '\0';
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_transfer_records: %s\n", what.c_str());
    std::fflush(stderr);
    RemoveInstallation();
    __builtin_trap();
}

std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail("cannot write " + file.string());
}

std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2020 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 30;
    t.tm_hour = 10;
    t.tm_min = 15;
    return t;
}

class Harness {
  public:
    Harness() {
        show_report_ = std::getenv("XFR760_FUZZ_SHOW_REPORT") != nullptr;
        if (const char* every = std::getenv("XFR760_FUZZ_RESET")) {
            reset_every_ = std::max(1L, std::atol(every));
        }

        const fs::path drive = prefix_ / "dosdevices" / "x:";
        company_ = drive / "R" / "2020" / "760-2020" / "ARCHIVI" / "001";
        input_ = drive / "R" / "INPUT";
        for (const fs::path& d : {company_, input_, drive / "R" / "2020" / "760-2020" / "TABELLE",
                                  company_.parent_path() / "CFG", company_.parent_path() / "LOG"}) {
            fs::create_directories(d);
        }

        std::vector<std::string> errors;
        const auto source = archive::ReadCatalogueSource(
            fs::path(XFR760_SOURCE_DIR) / "sample" / "catalog", errors);
        if (!errors.empty()) Fail("sample catalogue: " + errors.front());
        const fs::path cat = prefix_ / "cat";
        fs::create_directories(cat);
        if (!archive::BuildCatalogue(source, engine_, cat, errors)) Fail("catalogue build");
        for (const char* n : {"760", "TCO"}) {
            if (!catalogue_.LoadFieldVector(n, cat) || !catalogue_.LoadCatalogue(n, cat)) {
                Fail(std::string("catalogue load ") + n);
            }
        }

        state_.archive_drive = "X:";
        state_.options.ProgramDrive = "X:";
        state_.options.ArchiveDrive = "X:";
        state_.options.InputDrive = "X";
        state_.options.InputFolder = kInputFolder;
        state_.options.CompanyCode = "001";
        state_.paths.Root = "R";
        state_.paths.YearFolder = "\\R\\2020\\760-2020";
        state_.paths.ArchiveFolder = kArchiveFolder;
        state_.paths.LogFolder = std::string(kArchiveFolder) + "\\LOG";
        state_.paths.CfgFolder = std::string(kArchiveFolder) + "\\CFG";
        state_.paths.CompanyFolderPattern = std::string(kArchiveFolder) + "\\xxx";
        state_.paths.TablesFolder = "\\R\\2020\\760-2020\\TABELLE";

        archive::ArchiveSettings s;
        s.installation = &state_.installation;
        s.archive_drive = "X:";
        s.root = "R";
        s.year_folder = state_.paths.YearFolder;
        s.archive_folder = kArchiveFolder;
        s.tables_folder = state_.paths.TablesFolder;
        s.cfg_folder = state_.paths.CfgFolder;
        s.company_folder_pattern = state_.paths.CompanyFolderPattern;
        s.company_archive_folder = run::CompanyArchiveFolder(state_, "001");
        s.user_number = 1;
        ctx_ = std::make_unique<archive::ArchiveContext>(engine_, catalogue_, state_.messages, s);
        ctx_->CreateWorkAreas();
        ctx_->SetAreaSwitches(true, true);
        transfer::InstallKeyFieldDeriver(*ctx_);
        forced_.SetSourceTag(transfer::kForcedSourceTransfer);
        report_file_ = prefix_ / "IMPOR001.TXT";

        services_.forced_file = [this](const std::string& number) {
            return company_ / ("COLORDATA" + number + ".XML");
        };
        services_.user_alias = "FUZZ";
        services_.region = [](const std::string& code) {
            return code.empty() ? std::string() : std::string("LOMBARDIA");
        };
        services_.clock = [] { return transfer::LocalTime{2020, 6, 30, 10, 15, 0}; };

        // The company: the sample firm's front pages, RF and RG records, transferred.
        tools::sample::ExportOptions eo;
        eo.returns = 8;
        eo.seed = 7;
        const auto exports = tools::sample::MakeExports(tools::sample::LayoutsOf(source), eo);
        const auto* front = run::FindInputFile("760-ANA");
        const auto* rg = run::FindInputFile("RG-ENTI");
        const auto* rf = run::FindInputFile("RF-QUA");
        const auto* alta = run::FindInputFile("RF-ALTA");
        const auto* erog = run::FindInputFile("RF-EROG");
        if (!front || !rg || !rf || !alta || !erog) Fail("input file table");
        if (const char* dir = std::getenv("XFR760_FUZZ_EXPORTS")) {
            WriteWhole(fs::path(dir) / "760-ANA", exports.front_page);
            WriteWhole(fs::path(dir) / "RG-ENTI", exports.rg);
            WriteWhole(fs::path(dir) / "RF-QUA", exports.rf);
            WriteWhole(fs::path(dir) / "RF-ALTA", exports.rf_alta);
            WriteWhole(fs::path(dir) / "RF-EROG", exports.rf_erog);
        }
        StartReport();
        Feed(*front, exports.front_page);
        Feed(*rf, exports.rf);
        Feed(*rg, exports.rg);
        Feed(*alta, exports.rf_alta);
        Feed(*erog, exports.rf_erog);
        if (show_report_) {
            const std::string text = ReadWhole(report_file_);
            std::fwrite(text.data(), 1, text.size(), stderr);
        }
        CheckArchiveOne();
        base_returns_ = returns_;
        if (base_returns_ < 3) Fail("the set-up created too few returns");
        // Return 0002 closed, return 0003 with data from the tax calculation:
        // the searches then meet closed returns, the checks statuses 4 and 21.
        SetReturnField("0002", run::kStatusArchive, [](archive::ClsRs& r) {
            std::string closed = "X";
            r.SetCampoString(76, 1, false, closed);
        });
        SetReturnField("0003", 72, [](archive::ClsRs& r) { r.SetCampoInteger(38, 3); });
        archive::CloseAllArchives(*ctx_);
        snapshot_ = prefix_ / "company-snapshot";
        fs::copy(company_, snapshot_, fs::copy_options::recursive);
        if (!sink_.shown.empty()) Fail("set-up message: " + sink_.shown.front().text);
    }

    ~Harness() {
        archive::CloseAllArchives(*ctx_);
        ctx_.reset();
        RemoveInstallation();
    }

    void RunOne(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        const std::uint8_t sel = data[0];
        const run::InputFile* file = run::FindInputFile(kFiles[sel & 7]);
        std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
        if (const std::size_t nl = rest.find('\n'); rest.starts_with('@') && nl != rest.npos) {
            if (const auto* named = run::FindInputFile(rest.substr(1, nl - 1))) {
                file = named;  // "@NAME\n" first: any input file of the run
                rest.remove_prefix(nl + 1);
            }
        }
        const long length = catalogue_.TableRecordLength(file->archive);
        const std::string content = FileContents(sel, rest, static_cast<std::size_t>(length));

        state_.options.QuietMode = (sel & kQuiet) != 0;
        state_.options.LockReturns = (sel & kNoLocks) == 0;
        sink_.shown.clear();
        StartReport();
        const fs::path path = input_ / std::string(file->name);
        WriteWhole(path, content);
        Read(*file, path, content, static_cast<std::size_t>(length));
        fs::remove(path);

        CheckReport();
        CheckArchiveOne();
        if (!sink_.shown.empty()) Fail("message shown: " + sink_.shown.front().text);
        if (++since_reset_ >= reset_every_ || returns_ > base_returns_ + kMaxNewReturns) Reset();
    }

  private:
    static fs::path MakePrefix() {
        fs::path base = fs::temp_directory_path();
        std::error_code ec;
        // Archive writes are many and small: a memory file system when there is one.
        if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm", ec)) base = "/dev/shm";
        std::string templ = (base / "xfr760-fuzz-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) Fail("no temporary folder");
        std::snprintf(installation_folder, sizeof installation_folder, "%s", templ.c_str());
        return templ;
    }

    static std::string FileContents(std::uint8_t sel, std::string_view rest, std::size_t length) {
        if ((sel & kCompact) == 0) return std::string(rest);
        std::vector<std::string_view> pieces;
        for (std::size_t at = 0; at <= rest.size();) {
            std::size_t nl = rest.find('\n', at);
            if (nl == std::string_view::npos) nl = rest.size();
            pieces.push_back(rest.substr(at, nl - at));
            at = nl + 1;
        }
        if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
        std::string out;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i + 1 == pieces.size() && (sel & kPartialLast) != 0) {
                out += pieces[i];
                break;
            }
            std::string record(pieces[i].substr(0, std::min(pieces[i].size(), length)));
            record.resize(length, ' ');
            out += record + "\r\n";
        }
        if ((sel & kEndOfFileMark) != 0) out += '\x1a';
        return out;
    }

    void StartReport() {
        report_.Close();
        if (!report_.Create(report_file_)) Fail("report not created");
        report_.WriteReportLine(0, run::kReportHeader, "  ", "", "", run::ReportRecord{});
    }

    // Setting-up: every record of the file through the run.
    void Feed(const run::InputFile& file, const std::string& content) {
        const fs::path path = input_ / std::string(file.name);
        WriteWhole(path, content);
        run::TransferRun transfer(state_, *ctx_, report_, forced_, services_);
        transfer.ProcessFile(file, path);
        fs::remove(path);
    }

    // The reader against the file's bytes, and each record through the run.
    void Read(const run::InputFile& file, const fs::path& path, const std::string& content,
              std::size_t length) {
        const std::size_t whole = content.size() / (length + 2);
        run::TransferRun transfer(state_, *ctx_, report_, forced_, services_);
        run::SequentialReader reader(path, static_cast<long>(length));
        if (!reader.IsOpen()) Fail("input file not opened");
        std::string record;
        std::size_t n = 0;
        while (reader.Next(record)) {
            if (n >= whole) Fail("a record beyond the whole records of the file");
            std::string expected = content.substr(n * (length + 2), length);
            for (char& c : expected) {
                if (c == '\0') c = ' ';
            }
            if (record != expected) Fail("record " + std::to_string(n) + " not as in the file");
            ++n;
            if (static_cast<std::size_t>(reader.RecordsRead()) != n) Fail("records-read count");
            if (n > kMaxHandled) continue;

            // What the record checks say of the record, independently of the run.
            const run::RecordHead head = run::ReadRecordHead(record);
            const bool blank = head.identity.find_first_not_of(' ') == std::string::npos;
            const int head_status = blank ? 0 : run::CheckRecordHead(file, record, head);
            const std::size_t problems = checks_.Find(file, record).size();

            const auto before = fs::file_size(report_file_);
            transfer.HandleRecord(file, record);
            const auto after = fs::file_size(report_file_);
            // At most one line of the record's own, besides the lines of the
            // negative amounts it holds (status 22, a line per field) and the
            // lines of its fields that fail their checks (statuses 26 and 27,
            // a line for each, all of them or none).
            const std::string added = ReadWhole(report_file_).substr(before);
            std::size_t own = 0, fields = 0;
            bool marked = false;
            for (std::size_t at = 0; at + kLineBytes <= added.size(); at += kLineBytes) {
                const std::string_view line(added.data() + at, kLineBytes);
                if (line.substr(kNegativeAt).starts_with(kFieldLine) ||
                    (line.substr(kNegativeAt).starts_with(kNegativeLine) &&
                     line.find(kBadDateMark) != std::string_view::npos)) {
                    ++fields;
                } else if (!line.substr(kNegativeAt).starts_with(kNegativeLine)) {
                    ++own;
                    marked = marked || line[kNegativeAt + 1] == 'X';
                }
            }
            if (after < before || (after - before) % kLineBytes != 0 || own > 1) {
                Fail("record " + std::to_string(n) + " wrote " + std::to_string(after - before) +
                     " report bytes, " + std::to_string(own) + " lines of its own");
            }
            if (blank && after != before) Fail("a blank identity wrote a line");
            // A record whose identity, period or codes are refused writes its
            // one line, never marked X, and nothing of its fields.
            if (head_status != 0 && (own != 1 || fields != 0 || marked)) {
                Fail("record " + std::to_string(n) + " refused with status " +
                     std::to_string(head_status) + " wrote " + std::to_string(own) +
                     " lines of its own, " + std::to_string(fields) + " field lines" +
                     (marked ? ", marked X" : ""));
            }
            if (fields != 0 && fields != problems) {
                Fail("record " + std::to_string(n) + " wrote " + std::to_string(fields) +
                     " field lines for " + std::to_string(problems) + " fields that fail");
            }
        }
        if (n != whole)
            Fail("the reader gave " + std::to_string(n) + " of " + std::to_string(whole) +
                 " records");
    }

    void CheckReport() {
        report_.Close();
        const std::string text = ReadWhole(report_file_);
        if (show_report_) std::fwrite(text.data(), 1, text.size(), stderr);
        std::size_t at = 0;
        for (const std::string& header : run::ReportHeaderLines(FixedTime())) {
            if (text.compare(at, header.size() + 2, header + "\r\n") != 0) {
                Fail("report header differs");
            }
            at += header.size() + 2;
        }
        for (; at < text.size(); at += kLineBytes) {
            if (text.size() - at < kLineBytes) Fail("report ends in a partial line");
            const std::string_view line(text.data() + at, xfr::run::kReportWidth);
            if (text.compare(at + xfr::run::kReportWidth, 2, "\r\n") != 0) {
                Fail("report line without CR LF");
            }
            if (line.find_first_of("\r\n") != std::string_view::npos) {
                Fail("report line holds a line break: " + std::string(line));
            }
            if (line[0] != '|' || line[129] != '|') Fail("report line frame: " + std::string(line));
            const std::string_view number = line.substr(2, 4);
            if (number == "----") continue;
            if (number.find_first_not_of("0123456789") != std::string_view::npos) {
                Fail("report number column: " + std::string(line));
            }
            // "0000": a record refused for its declaration type or its
            // subject type before any return was searched.
            const bool type_refused =
                line.substr(74).starts_with("Tipo dichiarazione non ammesso") ||
                line.substr(74).starts_with("Tipo modello incongruente");
            if (number == "0000" && !type_refused) Fail("return 0000 in: " + std::string(line));
        }
    }

    // Archive 1 read by key 1 from its first record to its end.
    void CheckArchiveOne() {
        archive::CurrentArchiveGuard guard(*ctx_, run::kReturnsArchive);
        archive::SuppressErrorsGuard quiet(*ctx_);
        std::string position, key, previous;
        long count = 0;
        int16_t status = archive::ReadFirst(*ctx_, position, 1, key);
        while (status == 0) {
            const std::string number = key.substr(0, 4);
            if (number.size() != 4 || number.find_first_not_of("0123456789") != std::string::npos ||
                number == "0000") {
                Fail("archive 1 holds return number '" + number + "'");
            }
            if (!previous.empty() && number <= previous) Fail("archive 1 key 1 out of order");
            previous = number;
            ++count;
            const std::string from = key;
            status = archive::ReadNext(*ctx_, position, 1, from, key);
        }
        if (status != btrieve::kEndOfFile && !(status == btrieve::kKeyNotFound && count == 0)) {
            Fail("archive 1 read status " + std::to_string(status));
        }
        returns_ = count;
    }

    // Sets fields of a return's record of `archive`, read by key 1 and
    // inserted when the return has none yet.
    void SetReturnField(const std::string& number, int archive,
                        const std::function<void(archive::ClsRs&)>& set) {
        archive::SetParentKey(*ctx_, run::kReturnsArchive, number);
        archive::CurrentArchiveGuard guard(*ctx_, archive);
        archive::ClearArea(*ctx_, archive);
        archive::ClearAreaPosition(*ctx_, archive);
        archive::ClearAreaChanged(*ctx_, archive);
        ctx_->Area(archive).SetAreaIns(false);
        int is_new = 0;
        archive::ReadDocumentRecord(*ctx_, 1, is_new);
        set(ctx_->Area(archive));
        const int16_t status =
            is_new != 0 ? archive::InsertCurrentRecord(*ctx_) : archive::UpdateCurrentRecord(*ctx_);
        if (status != 0) {
            Fail("return " + number + ", archive " + std::to_string(archive) + ": status " +
                 std::to_string(status));
        }
    }

    // The company's archives as the set-up left them.
    void Reset() {
        archive::CloseAllArchives(*ctx_);
        std::error_code ec;
        fs::remove_all(company_, ec);
        fs::copy(snapshot_, company_, fs::copy_options::recursive, ec);
        if (ec) Fail("archives not put back: " + ec.message());
        since_reset_ = 0;
        returns_ = base_returns_;
    }

    fs::path prefix_ = MakePrefix();
    fs::path company_, input_, snapshot_, report_file_;
    platform::CapturingMessageSink sink_;
    run::RunState state_{platform::Installation(prefix_), sink_};
    btrieve::Engine engine_;
    archive::Catalogue catalogue_{engine_, state_.messages,
                                  services::MessageLoader(engine_, state_.messages)};
    std::unique_ptr<archive::ArchiveContext> ctx_;
    run::ControlReport report_{state_.messages, {}, FixedTime};
    transfer::ForcedData forced_{state_.messages};
    run::TransferServices services_;
    run::RecordChecks checks_{catalogue_};
    long returns_ = 0, base_returns_ = 0, since_reset_ = 0, reset_every_ = 64;
    bool show_report_ = false;
};

Harness* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A sanitizer report ends the process without the exit handlers.
    __sanitizer_set_death_callback(RemoveInstallation);
    harness = new Harness();
    std::atexit([] { delete harness; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness->RunOne(data, size);
    return 0;
}
