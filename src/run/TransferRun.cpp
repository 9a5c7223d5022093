#include "run/TransferRun.hpp"

#include <array>
#include <chrono>
#include <ostream>
#include <system_error>

#include "archive/INITCLSAREE_.hpp"
#include "archive/Lib_GESBUF.hpp"
#include "archive/Lib_GETBUF.hpp"
#include "archive/Lib_GETKEY.hpp"
#include "archive/Lib_NEWIND.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/codepage.hpp"
#include "platform/process.hpp"
#include "platform/vudu32.hpp"
#include "run/XFR760_.hpp"
#include "services/Lib_GESTLOCK.hpp"
#include "transfer/FRONTE_.hpp"
#include "transfer/QUADROAC_.hpp"
#include "transfer/QUADROD_.hpp"
#include "transfer/QUADROEC_.hpp"
#include "transfer/QUADROE_.hpp"
#include "transfer/QUADROF_.hpp"
#include "transfer/QUADROG_.hpp"
#include "transfer/QUADRON_.hpp"
#include "transfer/QUAIRAP_.hpp"
#include "transfer/WorkAreaArchives.hpp"

namespace xfr::run {
namespace {

using archive::CurrentArchiveGuard;

// What the run checks and prepares before a file's section runs.
enum class Prepare {
    kNone,
    kValuesCongruent,  // ValuesCongruent set; "F " noted when the section clears it
    kIrapIcAllowed,    // nothing at all when the status record excludes IRAP IC
    kNoPublicIrap,     // status 11 when the front page asks for the public-entity IRAP
    kAcRows,           // left out when columns 34-49 are empty
    kAcForRows,        // left out unless columns 34-49 and 50-65 are both filled
    kPublicEntity,     // statuses 10, 12, 9; the kind's rows cleared once per return
    kClearUnlocked,    // the earlier rows cleared once per return, while section RF is unlocked
    kClearIrapRows,    // ... and only while the IRAP part is not locked
};

// How the section is called.
enum class Call {
    kSection,        // the transfer procedure
    kIrap,           // the IRAP procedure around the transfer and marking procedures
    kBySubject,      // the alternate procedure for entities
    kByOfficerKind,  // the alternate procedure when the entity kind is not 0
};

void QuadroRG(transfer::SectionEnv& env, const SectionArgs&) { transfer::TrasfQuadroRG(env); }
void QuadroRE(transfer::SectionEnv& env, const SectionArgs&) { transfer::TrasfQuadroRE(env); }
void QuadroRD(transfer::SectionEnv& env, const SectionArgs&) { transfer::TrasfQuadroRD(env); }
void QuadroECSoc(transfer::SectionEnv& env, const SectionArgs&) {
    transfer::TrasfQuadroEC(env, transfer::kEcFromCompanies);
}
void QuadroECEnti(transfer::SectionEnv& env, const SectionArgs&) {
    transfer::TrasfQuadroEC(env, transfer::kEcFromEntities);
}
void QuadRF(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasferisciRF(env, a.switch1, a.switch2, a.subject);
}
void RfAlta(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasferisciRFAlta(env, a.subject);
}
void RfErog(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasferisciRFErog(env, a.subject);
}
int AcOwn(const SectionArgs& a) {
    return a.kind == 0 ? transfer::kAcOwnCompanies : transfer::kAcOwnEntities;
}
void RigheAC(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfRigheAC(env, AcOwn(a), a.province);
}
void RigheACFor(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfRigheACFor(env, AcOwn(a));
}
// Companies' procedure; entities' returns take the alternate one (the only
// row called by subject).
void NonOperativeSoc(transfer::SectionEnv& env, const SectionArgs&) {
    transfer::TrasfNonOperativeSoc(env);
}
void NonOperativeEnti(transfer::SectionEnv& env, const SectionArgs&) {
    transfer::TrasfNonOperativeEnti(env);
}
void Acconti(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfAcconti(env, a.subject);
}
void QuadroRX(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfQuadroRX(env, a.subject);
}

// The IRAP sections.
void IrapIC1(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfIrapIC1(env, a.irap_record_new, a.negative);
}
void IrapIC1Marks(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::SegnaIrapIC1(env, a.irap_record_new);
}
void IrapIC2(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfIrapIC2(env, a.irap_record_new);
}
void IrapIC2Marks(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::SegnaIrapIC2(env, a.irap_record_new);
}
void IrapIE(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfIrapIE(env, a.irap_record_new, a.negative);
}
void IrapIEMarks(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::SegnaIrapIE(env, a.irap_record_new);
}
void IrRighe(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfIrRighe(env, a.region);
}
void IrFunzionari(transfer::SectionEnv& env, const SectionArgs& a) {
    if (a.ctx != nullptr) transfer::TrasfIrFunzionari(env, *a.ctx, a.return_number, a.region);
}
void IrCancella(transfer::SectionEnv&, const SectionArgs& a) {
    if (a.ctx != nullptr) transfer::CancellaRigheIr(*a.ctx, a.return_number, a.kind);
}
void IsRighe(transfer::SectionEnv& env, const SectionArgs&) { transfer::TrasfIsRighe(env); }
void IsExp(transfer::SectionEnv& env, const SectionArgs& a) {
    transfer::TrasfIsExp(env, a.subject);
}

// The further procedures of the files that have them.
struct FurtherProcedures {
    std::string_view file;
    void (*mark)(transfer::SectionEnv&, const SectionArgs&);
    void (*alternate)(transfer::SectionEnv&, const SectionArgs&);
    void (*clear)(transfer::SectionEnv&, const SectionArgs&);
};
constexpr std::array<FurtherProcedures, 4> kFurther{{
    {"IC-SOC", &IrapIC1Marks, nullptr, nullptr},        // SegnaIrapIC1
    {"IC2-SOC", &IrapIC2Marks, nullptr, nullptr},       // SegnaIrapIC2
    {"IE-ENTI", &IrapIEMarks, nullptr, nullptr},        // SegnaIrapIE
    {"IR-PUBBL", nullptr, &IrFunzionari, &IrCancella},  // TrasfIrFunzionari, CancellaRigheIr
}};

// The section that owns each file of sections 2 to 22, in processing order.
// `builtin` is this build's transfer procedure; a file without one is not
// read.
struct DispatchEntry {
    std::string_view file;
    Prepare prepare;
    int rows_file;  // DeleteSectionRows' file archive
    Call call;
    int irap_flag;  // IRAP files: the file's flag in the return status record
    int kind;       // AC and EC: 0 companies, 1 entities
    void (*builtin)(transfer::SectionEnv&, const SectionArgs&);
};
constexpr std::array<DispatchEntry, 21> kDispatch{{
    // file       preparation               rows call               flag kind  transfer
    {"RF-QUA", Prepare::kValuesCongruent, 0, Call::kSection, 0, 0, &QuadRF},  // TrasferisciRF
    {"IC-SOC", Prepare::kIrapIcAllowed, 0, Call::kIrap, 142, 0, &IrapIC1},    // TrasfIrapIC1
    {"IC2-SOC", Prepare::kNone, 0, Call::kIrap, 142, 0, &IrapIC2},            // TrasfIrapIC2
    {"ACP-SOC", Prepare::kAcRows, 0, Call::kSection, 0, 0, &RigheAC},         // TrasfRigheAC
    {"ACF-SOC", Prepare::kAcForRows, 0, Call::kSection, 0, 0, &RigheACFor},   // TrasfRigheACFor
    {"EC-SOC", Prepare::kNone, 0, Call::kSection, 0, 0, &QuadroECSoc},        // TrasfQuadroEC
    {"RN-OPE", Prepare::kNone, 0, Call::kBySubject, 0, 0, &NonOperativeSoc},  // TrasfNonOperative*
    {"RD-ENTI", Prepare::kNone, 0, Call::kSection, 0, 1, &QuadroRD},          // TrasfQuadroRD
    {"RE-ENTI", Prepare::kNone, 0, Call::kSection, 0, 1, &QuadroRE},          // TrasfQuadroRE
    {"RG-ENTI", Prepare::kNone, 0, Call::kSection, 0, 1, &QuadroRG},          // TrasfQuadroRG
    {"IE-ENTI", Prepare::kNoPublicIrap, 0, Call::kIrap, 298, 1, &IrapIE},     // TrasfIrapIE
    {"ACP-ENTI", Prepare::kAcRows, 0, Call::kSection, 0, 1, &RigheAC},        // TrasfRigheAC
    {"ACF-ENTI", Prepare::kAcForRows, 0, Call::kSection, 0, 1, &RigheACFor},  // TrasfRigheACFor
    {"EC-ENTI", Prepare::kNone, 0, Call::kSection, 0, 1, &QuadroECEnti},      // TrasfQuadroEC
    {"IR-PUBBL", Prepare::kPublicEntity, 0, Call::kByOfficerKind, 0, 1, &IrRighe},  // TrasfIrRighe
    {"RF-ALTA", Prepare::kClearUnlocked, 831, Call::kSection, 0, 0, &RfAlta},  // TrasferisciRFAlta
    {"RF-EROG", Prepare::kClearUnlocked, 833, Call::kSection, 0, 0, &RfErog},  // TrasferisciRFErog
    {"RN-ACC", Prepare::kNone, 0, Call::kSection, 0, 0, &Acconti},             // TrasfAcconti
    {"IS-QUA", Prepare::kClearIrapRows, 832, Call::kSection, 0, 0, &IsRighe},  // TrasfIsRighe
    {"RX-QUA", Prepare::kNone, 0, Call::kSection, 0, 0, &QuadroRX},            // TrasfQuadroRX
    {"IS-EXP", Prepare::kNone, 0, Call::kSection, 0, 0, &IsExp},               // TrasfIsExp
}};

const DispatchEntry* FindDispatch(std::string_view file) {
    for (const DispatchEntry& e : kDispatch) {
        if (e.file == file) return &e;
    }
    return nullptr;
}

// Positions of the return status record and the front page that the
// dispatch reads and the IRAP procedure writes.
constexpr int kIrapIcExcluded = 1078;   // "X": IRAP IC not to be transferred
constexpr int kPublicIrapModel = 192;   // front page: "X" = public-entity IRAP
constexpr int kIrapWritten = 124;       // "X" once IRAP data were written
constexpr int kIrapChangedMark = 1084;  // "X", with 1086 and 1088 cleared
constexpr int kIrapStampDate = 3506;    // ddmmyyyy
constexpr int kIrapStampTime = 3522;    // hhnnss
constexpr int kIrapForcedMark = 38;     // IRAP record: the forced-data check-box

// The input columns a section's preparation tests (1-based columns).
std::string Columns(const std::string& record, int first, int last) {
    const auto from = static_cast<std::size_t>(first - 1);
    if (from >= record.size()) return {};
    return record.substr(from, static_cast<std::size_t>(last - first + 1));
}

std::string Digits4(long number) {
    std::string s = "0000" + std::to_string(number);
    return s.substr(s.size() - 4);
}

std::string SubjectText(int subject) { return std::to_string(subject); }

// Rows of an earlier transfer: the rows archive, the type part of the start
// key, the field tested and the value of the rows deleted.
struct RowsToDelete {
    int file_archive;
    int rows_archive;
    std::string_view start;
    int field;
    int value;
};
constexpr std::array<RowsToDelete, 3> kRowsToDelete{{
    {831, 326, "039326", 15, 2},
    {833, 128, "039128", 9, 1},
    {832, 290, "0402900001", 11, 1},
}};

}  // namespace

SectionProcedures TransferRun::Procedures(std::string_view file) const {
    if (auto it = services_.sections.find(file); it != services_.sections.end()) {
        return it->second;
    }
    SectionProcedures p;
    if (const DispatchEntry* e = FindDispatch(file); e != nullptr && e->builtin != nullptr) {
        p.transfer = e->builtin;
        if (e->call == Call::kBySubject) p.alternate = &NonOperativeEnti;
        for (const FurtherProcedures& f : kFurther) {
            if (f.file != file) continue;
            if (f.mark) p.mark = f.mark;
            if (f.alternate) p.alternate = f.alternate;
            if (f.clear) p.clear = f.clear;
        }
    }
    return p;
}

bool TransferRun::SectionAvailable(std::string_view file) const {
    return file == "760-ANA" || static_cast<bool>(Procedures(file).transfer);
}

namespace {

// A missing input folder, or one on a drive that is not mapped, reads like an
// empty one; it is named so that a wrong argument 3 does not pass for a day
// without exports.
void WarnIfNoInputFolder(RunState& state, const std::string& folder) {
    const auto host = state.installation.HostPath(folder);
    std::error_code ec;
    if (host && std::filesystem::is_directory(*host, ec)) return;
    state.shortfalls.input_not_read = true;
    const std::string drive = folder.substr(0, 2);
    const bool drive_mapped = state.installation.HostPath(drive + "\\").has_value();
    state.messages.MsgBox(
        drive_mapped ? "Cartella di input " + folder + " non trovata: nessun file trasferito."
                     : "Unit\xe0 " + drive + " non collegata: cartella di input " + folder +
                           " non raggiungibile, nessun file trasferito.",
        platform::kMbOk | platform::kMbIconWarning);
}

}  // namespace

bool TransferRun::FirstClearing(const std::string& key, const std::function<bool()>& allowed) {
    std::string upper = platform::UpperCp1252(key);
    if (cleared_.count(upper) != 0 || (allowed && !allowed())) return false;
    cleared_.insert(std::move(upper));
    return true;
}

TransferRun::TransferRun(RunState& state, archive::ArchiveContext& ctx, ControlReport& report,
                         transfer::ForcedData& forced, TransferServices services)
    : state_(state), ctx_(ctx), report_(report), forced_(forced), services_(std::move(services)) {
    if (!services_.clock) services_.clock = transfer::SystemClock();
}

std::string TransferRun::InputFolderWindows() const {
    return state_.options.InputDrive + ":" + state_.options.InputFolder;
}

ReportRecord TransferRun::Line() const {
    ReportRecord r;
    r.period_start = head_.period_start;
    r.period_end = head_.period_end;
    r.simulation_mark = head_.simulation;
    r.type_code = rc_.ReturnTypeCode;
    return r;
}

void TransferRun::Write(int status, const std::string& number, std::string_view subject,
                        std::string_view identity) {
    report_.WriteReportLine(number, status, current_code_, identity, subject, Line());
}

void TransferRun::WriteFieldLines(std::string_view subject) {
    for (const FieldProblem& p : field_problems_) {
        report_.WriteReportLine(return_number_, p.status, current_code_, head_.identity, subject,
                                Line(), p.message);
    }
    field_problems_.clear();
}

int TransferRun::CheckFiles() {
    int status = kFilesUsable;
    const std::string folder = InputFolderWindows();
    const auto host = state_.installation.HostPath(folder);
    FolderSearch search = [&](std::string_view name) {
        return state_.installation.FindFiles(folder + std::string(name) + ".*");
    };
    for (std::string_view name : CheckOrder()) {
        const InputFile* file = FindInputFile(name);
        const long length = ctx_.catalogue.TableRecordLength(file->archive) + 2L;
        // The last failing check decides; the files refused for their
        // length are named in the report.
        int file_status = kFilesUsable;
        if (host) CheckSequentialFile(*host, search, name, length, file_status, state_.messages);
        if (file_status == kFileLengthWrong) refused_files_.emplace_back(name);
        if (file_status != kFilesUsable) status = file_status;
    }
    if (services_.conversion_needed && services_.conversion_needed()) {
        status = kConversionNeeded;
        if (state_.options.PrintReport != "1") state_.messages.ShowMessage(kMsgConversion);
    }
    return status;
}

void TransferRun::RunTaxLink() {
    const std::string link_folder =
        state_.options.ProgramDrive + "\\" + state_.paths.Root + "\\2020\\IMP-2020\\";
    const auto program = state_.installation.HostPath(link_folder + "XFRIMPMINI.EXE");
    std::error_code ec;
    if (!program || !std::filesystem::is_regular_file(*program, ec)) return;
    // The arguments exactly as received (argument 3 still with "~"), handed
    // as a vector: nothing of them is ever read by a shell.
    const CommandLineArgs& a = state_.args;
    std::vector<std::string> argv{program->string(), a.Arg(1), a.Arg(2), a.Arg(3),
                                  a.Arg(4),          "1",      a.Arg(7)};
    bool started = false;
    if (services_.run_and_wait) {
        started = services_.run_and_wait(argv);
    } else {
        int error = 0;
        if (auto handle = platform::StartProcess(argv, {}, &error)) {
            platform::WaitProcess(*handle, std::chrono::milliseconds(250));
            started = true;
        }
    }
    if (!started) {
        std::string shown = link_folder + "XFRIMPMINI";
        for (int i : {1, 2, 3, 4}) shown += " " + a.Arg(i);
        shown += " 1 " + a.Arg(7);
        state_.messages.MsgBox("Impossibile eseguire " + shown, platform::kMbOk);
    }
}

void TransferRun::Run() {
    const int check = CheckFiles();
    if (state_.options.RunTaxLink) RunTaxLink();

    current_code_ = "  ";
    head_ = RecordHead{};
    report_.WriteReportLine(0, kReportHeader, "  ", "", "", Line());
    const std::string blank_identity(17, ' ');
    if (check == kConversionNeeded) Write(kReportConversion, "0", "", blank_identity);
    if (check == kFileWithExtension) Write(kReportFileExtension, "0", "", blank_identity);
    for (const std::string& name : refused_files_) {
        report_.WriteReportLine("0", kReportFileRefused, current_code_, blank_identity, "", Line(),
                                FileRefusedMessage(name));
    }
    if (check != kFilesUsable) state_.shortfalls.input_not_read = true;
    WarnIfNoInputFolder(state_, InputFolderWindows());

    if (check == kFilesUsable) {
        for (const InputFile& file : InputFiles()) {
            const auto path =
                state_.installation.HostPath(InputFolderWindows() + std::string(file.name));
            std::error_code ec;
            if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
            ProcessFile(file, *path);
            if (stopped_) break;
        }
    }
    report_.Close();

    // End of run.
    cleared_.clear();
    refused_.clear();
    if (state_.options.PrintReport == "1" && services_.print_report && !report_.File().empty()) {
        services_.print_report(report_.File());
    }
    if (services_.progress) services_.progress->UnloadFormElabora();
}

void TransferRun::ProcessFile(const InputFile& file, const std::filesystem::path& path) {
    const long length = ctx_.catalogue.TableRecordLength(file.archive);
    SequentialReader reader(path, length);
    std::string record;
    while (!stopped_ && reader.Next(record)) {
        HandleRecord(file, record);
        if (services_.progress) {
            services_.progress->ShowProgress(file.name, reader.RecordsRead(), returns_written_);
        }
    }
    // A return's records in a file end with the file.
    if (!held_return_.empty()) ReleaseReturn();
}

void TransferRun::ResetArea(int archive) {
    if (!ctx_.HasWorkArea(archive)) return;
    archive::ClearArea(ctx_, archive);
    archive::ClearAreaPosition(ctx_, archive);
    archive::ClearAreaChanged(ctx_, archive);
    ctx_.Area(archive).SetAreaIns(false);
    if (archive == kReturnsArchive && !return_number_.empty()) {
        archive::SetParentKey(ctx_, kReturnsArchive, return_number_);
    }
}

bool TransferRun::ReadReturnRecord(int archive) {
    if (!ctx_.HasWorkArea(archive)) return false;
    CurrentArchiveGuard guard(ctx_, archive);
    int is_new = 0;
    archive::ReadDocumentRecord(ctx_, 1, is_new);
    return is_new == 0;
}

void TransferRun::TakeParentKey() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    return_number_ = archive::KeyFromRecord(ctx_, 1).substr(0, 4);
    archive::SetParentKey(ctx_, kReturnsArchive, return_number_);
}

void TransferRun::HandleRecord(const InputFile& file, const std::string& record) {
    archive::SetAreaRecord(ctx_, file.archive, record);
    record_ = record;
    head_ = ReadRecordHead(record);
    current_code_ = std::string(file.report_code);
    rc_.ReturnTypeCode = 0;
    return_number_.clear();

    if (head_.identity.find_first_not_of(' ') == std::string::npos) return;
    if (const int refused = CheckRecordHead(file, record, head_); refused != 0) {
        Write(refused, "0", "", head_.identity);
        return;
    }
    field_problems_ = checks_.Find(file, record);
    rc_.RejectedSources.clear();
    for (const FieldProblem& p : field_problems_) {
        if (p.status == kReportBadDate) rc_.RejectedSources.push_back(p.position);
    }
    // A return that another workstation changed between the search and the
    // lock is searched again; one that keeps changing is reported as held.
    constexpr int kSearches = 3;
    for (int search = 1;; ++search) {
        const SearchResult found = Search(head_);
        // The return held for the records before this one is let go once a
        // record names another one.
        if (!held_return_.empty() && held_return_ != return_number_) ReleaseReturn();
        const Handling h = file.archive == 801 ? FrontPage(file, head_, found)
                                               : Section(file, head_, found, record);
        if (h == Handling::kDone) return;
        if (search == kSearches) {
            Write(kReportOtherUser, return_number_,
                  SubjectText(ctx_.Area(kReturnsArchive).CampoInteger(184)), head_.identity);
            Refuse(return_number_);
            return;
        }
    }
}

SearchResult TransferRun::Search(const RecordHead& head) {
    search_stamp_ = ReturnsStamp();
    search_hit_ = false;
    const SearchResult found = SearchReturn(head);
    found_key_.clear();
    if (found != SearchResult::kNotFound) {
        CurrentArchiveGuard guard(ctx_, kReturnsArchive);
        found_key_ = archive::KeyFromRecord(ctx_, kIdentityKey);
    }
    return found;
}

std::optional<std::uint64_t> TransferRun::ReturnsStamp() {
    std::uint64_t stamp = 0;
    if (archive::ChangeStamp(ctx_, kReturnsArchive, stamp) != 0) return std::nullopt;
    return stamp;
}

bool TransferRun::NothingFoundStillHolds(SearchResult found) {
    if (found != SearchResult::kNotFound || search_hit_ || !search_stamp_) return false;
    return ReturnsStamp() == search_stamp_;
}

bool TransferRun::ChangedSinceSearch() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    return archive::KeyFromRecord(ctx_, kIdentityKey) != found_key_;
}

int16_t TransferRun::ProbeReturn(int type, int sequence, const RecordHead& head) {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    int16_t status = btrieve::kKeyNotFound;
    // The key is built once; each probe changes only its four leading
    // integers.
    std::string key = IdentityKey({0, 0, 0, 0}, head, sequence);
    std::string position, key_out;
    const auto probes = ProbeSequence(type);
    for (std::size_t p = 0; p < probes.size(); ++p) {
        for (std::size_t i = 0; i < probes[p].size(); ++i) {
            key.replace(2 * i, 2, platform::MKI(probes[p][i]));
        }
        // Most probes miss: a key-only read answers them without moving a
        // record through the work area. A hit, an error and the last probe
        // are read whole, so the record is loaded, an error reported and a
        // miss leaves the work area as it always has.
        if (p + 1 < probes.size()) {
            archive::SuppressErrorsGuard quiet(ctx_);
            if (archive::KeyEqual(ctx_, kIdentityKey, key, key_out) == btrieve::kKeyNotFound) {
                continue;
            }
        }
        status = archive::ReadEqual(ctx_, position, kIdentityKey, key, key_out);
        if (status == 0) {
            search_hit_ = true;
            archive::SetAreaPosition(ctx_, kReturnsArchive, position);
            return 0;
        }
    }
    return status;
}

namespace {
bool Closed(archive::ArchiveContext& ctx) {
    return ctx.Area(kStatusArchive).CampoString(76, 1, false) == "X";
}
}  // namespace

SearchResult TransferRun::SearchReturn(const RecordHead& head) {
    // A closed return that was hit: re-read by number, position remembered.
    std::string closed_position;
    auto hit_is_open = [&]() {
        TakeParentKey();
        ResetArea(kStatusArchive);
        ReadReturnRecord(kStatusArchive);
        if (!Closed(ctx_)) return true;
        CurrentArchiveGuard guard(ctx_, kReturnsArchive);
        std::string position, key_out;
        if (archive::ReadEqual(ctx_, position, 1, return_number_, key_out) == 0) {
            closed_position = position;
        }
        return false;
    };
    auto reread_closed = [&]() {
        CurrentArchiveGuard guard(ctx_, kReturnsArchive);
        std::string key_out;
        archive::ReadByPosition(ctx_, closed_position, 1, key_out);
        archive::SetAreaPosition(ctx_, kReturnsArchive, closed_position);
        TakeParentKey();
    };

    const int t = head.declaration_type;
    if (t >= 1 && t <= 5) {
        ResetArea(kReturnsArchive);
        if (ProbeReturn(t, 0, head) == 0) {
            TakeParentKey();
            return SearchResult::kFound;
        }
        for (int k = 1; k <= 5; ++k) {
            ResetArea(kReturnsArchive);
            if (ProbeReturn(k, 0, head) == 0 && hit_is_open()) return SearchResult::kOtherType;
        }
        if (!closed_position.empty()) {
            reread_closed();
            return SearchResult::kClosedOtherType;
        }
        return_number_.clear();
        return SearchResult::kNotFound;
    }
    // Type 0: any type, any sequence number.
    for (int k = 1; k <= 5; ++k) {
        for (int j = 0; j <= 99; ++j) {
            ResetArea(kReturnsArchive);
            if (ProbeReturn(k, j, head) == 0 && hit_is_open()) return SearchResult::kFound;
        }
    }
    if (!closed_position.empty()) {
        reread_closed();
        return SearchResult::kFound;
    }
    return_number_.clear();
    return SearchResult::kNotFound;
}

void TransferRun::StartWrites() {
    failed_writes_at_start_ = ctx_.failed_writes;
    begin_status_ = archive::BeginTransaction(ctx_);
}

TransferRun::Writes TransferRun::FinishWrites() {
    int16_t failed = begin_status_;
    if (begin_status_ == 0) {
        if (ctx_.failed_writes != failed_writes_at_start_) {
            // A write failed: the record manager undid that one alone; the
            // record's other writes go with it.
            failed = ctx_.last_failed_write != 0 ? ctx_.last_failed_write : btrieve::kIoError;
            archive::AbortTransaction(ctx_);
        } else {
            failed = archive::EndTransaction(ctx_);  // not 0: nothing of it stays
        }
    }
    begin_status_ = btrieve::kNoTransaction;
    switch (failed) {
        case 0:
            return Writes::kWritten;
        case btrieve::kDiskFull:
            return Writes::kDiskFull;
        case btrieve::kRecordInUse:
        case btrieve::kFileInUse:
            return Writes::kBusy;
        default:
            return Writes::kNotWritten;
    }
}

void TransferRun::AbandonWrites() {
    if (begin_status_ == 0) archive::AbortTransaction(ctx_);
    begin_status_ = btrieve::kNoTransaction;
}

void TransferRun::NotWritten(Writes outcome, const std::string& number, std::string_view subject,
                             std::string_view identity) {
    Write(kReportNotWritten, number, subject, identity);
    CountNotWritten();
    if (outcome == Writes::kDiskFull && !stopped_) {
        stopped_ = true;
        state_.shortfalls.stopped_by_full_disk = true;
        const std::string folder = CompanyArchiveFolder(state_, state_.options.CompanyCode);
        state_.messages.MsgBox("Spazio su disco esaurito nella cartella archivi " + folder +
                                   ": trasferimento interrotto, la dichiarazione " + number +
                                   " non \xe8 stata registrata.",
                               platform::kMbOk | platform::kMbIconError);
    }
}

bool TransferRun::ReadStatusRecords() {
    ResetArea(kStatusArchive);
    const bool existed = ReadReturnRecord(kStatusArchive);
    ResetArea(kStampArchive);
    ReadReturnRecord(kStampArchive);
    archive::ClsRs& status = ctx_.Area(kStatusArchive);
    const bool override_on = status.CampoInteger(3304) == 1;
    rc_.DataBlocked = status.CampoString(1012, 1, false) == "X";
    rc_.BlockOverridden = rc_.DataBlocked && override_on;
    rc_.OverrideSwitch = override_on;
    return existed;
}

int TransferRun::ReturnTypeFromArchive(int record_type) {
    archive::ClsRs& front = ctx_.Area(kReturnsArchive);
    if (int a = front.CampoInteger(240)) return a;
    if (int b = front.CampoInteger(252)) return b;
    if (record_type != 0) return record_type;
    return 1;
}

bool TransferRun::IsDataFromTaxCalculation(int subject_type) {
    CurrentArchiveGuard guard(ctx_);
    auto integer_is = [&](int archive, int position, int value) {
        if (!ctx_.HasWorkArea(archive)) return false;
        ResetArea(archive);
        const bool found = ReadReturnRecord(archive);
        const bool result = found && ctx_.Area(archive).CampoInteger(position) == value;
        ResetArea(archive);
        return result;
    };
    if (integer_is(72, 38, 3)) return true;
    if (subject_type == 1 && integer_is(44, 38, 3)) return true;
    return integer_is(40, 42, 1);
}

void TransferRun::DeleteSectionRows(const std::string& return_number, int file_archive) {
    const RowsToDelete* rows = nullptr;
    for (const RowsToDelete& r : kRowsToDelete) {
        if (r.file_archive == file_archive) rows = &r;
    }
    if (rows == nullptr || !ctx_.HasWorkArea(rows->rows_archive)) return;
    CurrentArchiveGuard guard(ctx_, rows->rows_archive);
    const std::string start = return_number + std::string(rows->start);
    std::vector<std::string> positions;
    std::string position, key_out;
    int16_t status = archive::ReadGreaterOrEqual(ctx_, position, 1, start, key_out);
    while (status == 0 && key_out.substr(0, 10) == start.substr(0, 10)) {
        if (archive::FieldValue(ctx_, rows->rows_archive, rows->field) == rows->value) {
            positions.push_back(position);
        }
        const std::string from = key_out;
        status = archive::ReadNext(ctx_, position, 1, from, key_out);
    }
    for (const std::string& p : positions) {
        std::string key;
        if (archive::ReadByPosition(ctx_, p, 1, key) == 0) archive::DeleteRecord(ctx_, p, 1);
    }
}

void TransferRun::SaveReturnTypes() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    ResetArea(kReturnsArchive);
    ReadReturnRecord(kReturnsArchive);
    archive::ClsRs& front = ctx_.Area(kReturnsArchive);
    if (rc_.TypeSlotA != 0) front.SetCampoInteger(240, static_cast<int16_t>(rc_.TypeSlotA));
    if (rc_.TypeSlotB != 0) front.SetCampoInteger(252, static_cast<int16_t>(rc_.TypeSlotB));
    const bool a = front.CampoInteger(240) != 0, b = front.CampoInteger(252) != 0;
    front.SetCampoInteger(272, static_cast<int16_t>(a && b ? 2 : b ? 1 : 0));
    if (archive::AreaChanged(ctx_, kReturnsArchive) != 0) archive::UpdateCurrentRecord(ctx_);
    rc_.TypeSlotA = 0;
    rc_.TypeSlotB = 0;
}

void TransferRun::CopyReturnXml(const std::string& identity) {
    std::string name = identity + ".XML";
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    // The name comes from the input file: one that could name a file outside
    // the input or the company folder is not copied.
    if (name.find_first_of("\\/:") != std::string::npos || name.find("..") != std::string::npos) {
        if (services_.notes) {
            *services_.notes << "xfr760: attachment " << platform::Cp1252ToUtf8(name)
                             << " not copied: the name leaves its folder\n";
        }
        return;
    }
    const auto from = state_.installation.HostPath(InputFolderWindows() + name);
    std::error_code ec;
    if (!from || !std::filesystem::is_regular_file(*from, ec)) return;
    // Mapped only when there is something to copy: finding the name in the
    // company folder reads the folder.
    const auto to = state_.installation.HostPath(
        CompanyArchiveFolder(state_, state_.options.CompanyCode) + "\\" + name);
    if (!to) return;
    std::filesystem::copy_file(*from, *to, std::filesystem::copy_options::overwrite_existing, ec);
}

void TransferRun::LoadForced() {
    forced_.SetFile(services_.forced_file ? services_.forced_file(return_number_)
                                          : std::filesystem::path());
    forced_.LoadForcedData(true);
}

int16_t TransferRun::LockReturn() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    const int file = ctx_.catalogue.TableFile(kReturnsArchive);
    if (!ctx_.IsOpen(file)) archive::OpenCurrentArchive(ctx_);
    std::string record = archive::GetAreaRecord(ctx_, kReturnsArchive);
    record.resize(static_cast<std::size_t>(ctx_.catalogue.TableRecordLength(kReturnsArchive)),
                  '\0');
    services::RecordLockTarget t;
    t.engine = &ctx_.engine;
    t.position_block = ctx_.PositionBlock(file);
    t.key_number = 0;
    t.key = archive::DocumentKey(ctx_, 1);
    t.key.resize(static_cast<std::size_t>(archive::KeyLength(ctx_, file, 1)), '\0');
    t.record = &record;
    t.init_record = [this](std::string& r) {
        archive::NewAreaRecord(ctx_, kReturnsArchive);
        r = archive::GetAreaRecord(ctx_, kReturnsArchive);
    };
    t.reset_position = [this] { archive::ClearAreaPosition(ctx_, kReturnsArchive); };
    t.suppress_messages = &ctx_.suppress_errors;
    t.report_error = [this, file](int operation, int16_t status) {
        archive::ReportArchiveError(ctx_, file, operation, status);
    };
    const int16_t status = services::LockCurrentRecord(t);
    if (status == services::kLockedExisting || status == services::kLockedCreated) {
        archive::SetAreaRecord(ctx_, kReturnsArchive, record);
        std::string position;
        if (archive::GetRecordPosition(ctx_, position) == 0) {
            archive::SetAreaPosition(ctx_, kReturnsArchive, position);
        }
    }
    return status;
}

void TransferRun::Refuse(const std::string& return_number) {
    if (!return_number.empty()) refused_.insert(return_number);
    ReleaseReturn();
}

bool TransferRun::Refused(const std::string& return_number) const {
    return refused_.count(return_number) != 0;
}

void TransferRun::ReleaseReturn() {
    held_return_.clear();
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    const int file = ctx_.catalogue.TableFile(kReturnsArchive);
    if (!ctx_.IsOpen(file)) return;
    services::RecordLockTarget t;
    t.engine = &ctx_.engine;
    t.position_block = ctx_.PositionBlock(file);
    t.suppress_messages = &ctx_.suppress_errors;
    t.report_error = [this, file](int operation, int16_t status) {
        archive::ReportArchiveError(ctx_, file, operation, status);
    };
    services::ReleaseLocks(t);
}

std::filesystem::path TransferRun::ReturnsArchivePath() {
    return archive::ArchiveHostPath(ctx_, ctx_.catalogue.TableFile(kReturnsArchive));
}

long TransferRun::NextReturnNumber() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    std::string key_out;
    const int16_t s = archive::KeyLess(ctx_, 1, "9999", key_out);
    if (s == 0) return std::atol(key_out.substr(0, 4).c_str()) + 1;
    if (s == btrieve::kKeyNotFound || s == btrieve::kEndOfFile) return 1;
    return 0;
}

TransferRun::Handling TransferRun::CreateReturn(const InputFile& file, const RecordHead& head) {
    rc_.ReturnTypeCode = head.declaration_type != 0 ? head.declaration_type : 1;
    const std::string subject = SubjectText(head.subject);
    const long number = NextReturnNumber();
    if (number < 1 || number > 9999) {
        Write(kReportNotWritten, "0", subject, head.identity);
        CountNotWritten();
        return Handling::kDone;
    }
    return_number_ = Digits4(number);
    ResetArea(kReturnsArchive);
    // The number is reserved by the insert of the return's record, which is
    // the first write of the record's transaction: a run killed before the
    // commit leaves no return behind, and the next run takes the number.
    StartWrites();
    const int16_t lock = LockReturn();
    if (lock != services::kLockedCreated) {
        AbandonWrites();
        if (lock == services::kLockedExisting) {
            // The number after the last one below 9999 is 9999, and it is taken.
            Write(kReportNoNumber, return_number_, subject, head.identity);
            CountNotWritten();
        } else if (lock == btrieve::kRecordInUse || lock == btrieve::kFileInUse ||
                   lock == services::kCreatedNotLocked) {
            // Another program took the number, or locked the new return, meanwhile.
            Write(kReportOtherUser, return_number_, subject, head.identity);
        } else {
            NotWritten(lock == btrieve::kDiskFull ? Writes::kDiskFull : Writes::kNotWritten,
                       return_number_, subject, head.identity);
        }
        ReleaseReturn();
        return Handling::kDone;
    }
    transfer::WorkAreaInput input(ctx_, file.archive);
    transfer::WorkAreaArchives archives(ctx_, &forced_);
    transfer::ForcedDataMarks marks(forced_);
    transfer::SectionEnv env{input, archives, marks, rc_, services_.clock};
    transfer::FrontPageServices front{services_.region, services_.user_alias};
    LoadForced();
    rc_.RecordingForced = true;
    ctx_.form.BufState = 1;
    WriteFieldLines(subject);
    transfer::CreaFrontespizio(env, front);
    // The return keeps the type it was created with, so that a record of
    // another type never takes it for its own.
    rc_.TypeSlotA = rc_.ReturnTypeCode;
    rc_.TypeSlotB = 0;
    SaveReturnTypes();
    rc_.RecordingForced = false;
    const Writes done = FinishWrites();
    if (done == Writes::kBusy) {
        ReleaseReturn();
        return Handling::kSearchAgain;
    }
    if (done != Writes::kWritten) {
        NotWritten(done, return_number_, subject, head.identity);
        ReleaseReturn();
        return Handling::kDone;
    }
    // The lock that came with the insert ended with the transaction: the
    // return is locked again for its forced-data file. Another workstation
    // that found the new return in between holds it now, and its update
    // saves the file.
    if (LockReturn() == services::kLockedExisting) forced_.SaveForcedData();
    Write(kReportTransferred, return_number_, subject, head.identity);
    ++returns_written_;
    CopyReturnXml(head.identity);
    ReleaseReturn();
    return Handling::kDone;
}

TransferRun::Handling TransferRun::FrontPage(const InputFile& file, const RecordHead& head,
                                             SearchResult found) {
    if (found != SearchResult::kFound) {
        // Finding a return and creating it are one step for every
        // workstation: whatever the search did not find as the record's own
        // return is searched again under the creation hold, where no return
        // is half created.
        services::ReturnCreationHold hold;
        const int16_t held = hold.Take(ReturnsArchivePath(), services_.creation_wait);
        if (held != 0) {
            rc_.ReturnTypeCode = head.declaration_type != 0 ? head.declaration_type : 1;
            const bool busy = held == btrieve::kRecordInUse;
            Write(busy ? kReportOtherUser : kReportNotWritten, "0", SubjectText(head.subject),
                  head.identity);
            if (!busy) CountNotWritten();
            return Handling::kDone;
        }
        if (!NothingFoundStillHolds(found)) found = Search(head);
        if (found == SearchResult::kNotFound || found == SearchResult::kClosedOtherType) {
            return CreateReturn(file, head);
        }
    }
    transfer::WorkAreaInput input(ctx_, file.archive);
    transfer::WorkAreaArchives archives(ctx_, &forced_);
    transfer::ForcedDataMarks marks(forced_);
    transfer::SectionEnv env{input, archives, marks, rc_, services_.clock};
    transfer::FrontPageServices front{services_.region, services_.user_alias};

    const int subject = ctx_.Area(kReturnsArchive).CampoInteger(184);
    if (found == SearchResult::kOtherType) {
        Write(kReportTypeMismatch, return_number_, SubjectText(subject), head.identity);
        return Handling::kDone;
    }
    rc_.ReturnTypeCode = ReturnTypeFromArchive(head.declaration_type);
    if (state_.options.QuietMode) {
        CopyReturnXml(head.identity);
        return Handling::kDone;
    }
    if (IsDataFromTaxCalculation(subject)) {
        Write(kReportFromTaxCalc, return_number_, SubjectText(subject), head.identity);
        return Handling::kDone;
    }
    if (head.subject != subject) {
        Write(kReportSubjectMismatch, return_number_, SubjectText(subject), head.identity);
        return Handling::kDone;
    }
    ReadStatusRecords();
    if (Closed(ctx_)) {
        Write(kReportReturnClosed, return_number_, SubjectText(subject), head.identity);
        return Handling::kDone;
    }
    const bool lock = state_.options.LockReturns;
    if (lock) {
        if (Refused(return_number_) || LockReturn() != services::kLockedExisting) {
            Write(kReportOtherUser, return_number_, SubjectText(subject), head.identity);
            Refuse(return_number_);
            return Handling::kDone;
        }
        // Changed by another workstation since the search: its type may no
        // longer be the record's.
        if (ChangedSinceSearch()) {
            ReleaseReturn();
            return Handling::kSearchAgain;
        }
    }
    LoadForced();
    rc_.RecordingForced = true;
    ctx_.form.BufState = 2;
    StartWrites();
    WriteFieldLines(SubjectText(subject));
    transfer::AggiornaFrontespizio(env, front);
    rc_.RecordingForced = false;
    const Writes done = FinishWrites();
    if (done == Writes::kWritten) {
        forced_.SaveForcedData();
        Write(kReportTransferred, return_number_, SubjectText(subject), head.identity);
        ++returns_written_;
        CopyReturnXml(head.identity);
    } else if (done != Writes::kBusy) {
        NotWritten(done, return_number_, SubjectText(subject), head.identity);
    }
    if (lock) ReleaseReturn();
    return done == Writes::kBusy ? Handling::kSearchAgain : Handling::kDone;
}

TransferRun::Handling TransferRun::Section(const InputFile& file, const RecordHead& head,
                                           SearchResult found, const std::string& record) {
    if (found == SearchResult::kNotFound) {
        Write(kReportNoReturn, "0", "", head.identity);
        return Handling::kDone;
    }
    archive::ClsRs& front = ctx_.Area(kReturnsArchive);
    const int subject = front.CampoInteger(184);
    const std::string subject_text = SubjectText(subject);
    if (found != SearchResult::kFound) {
        Write(kReportTypeMismatch, return_number_, subject_text, head.identity);
        return Handling::kDone;
    }
    rc_.ReturnTypeCode = ReturnTypeFromArchive(head.declaration_type);
    rc_.TypeSlotA = 0;
    rc_.TypeSlotB = front.CampoInteger(252);
    rc_.ReturnNumber = return_number_;
    rc_.ReturnIdentity = head.identity;
    rc_.ReturnSubjectText = subject_text;

    // 1. Data taken from the tax calculation.
    if (IsDataFromTaxCalculation(subject)) {
        const bool rf_company_allowed =
            file.name == "RF-QUA" && subject == 0 &&
            transfer::NormX(record.size() >= 6465 ? record.substr(6464, 1) : "") == "X";
        if (!rf_company_allowed) {
            Write(kReportFromTaxCalc, return_number_, subject_text, head.identity);
            return Handling::kDone;
        }
    }
    // 2. Subject type.
    const int filter =
        file.subject_filter == kSubjectFromRecord ? head.subject : file.subject_filter;
    if (filter != kSubjectAny && filter != subject) {
        Write(kReportSubjectMismatch, return_number_, subject_text, head.identity);
        return Handling::kDone;
    }
    // 3. The return status and change-stamp records.
    bool status_existed = ReadStatusRecords();
    // 4. Closed.
    if (Closed(ctx_)) {
        Write(kReportReturnClosed, return_number_, subject_text, head.identity);
        return Handling::kDone;
    }
    // 5. Lock. A return refused once in this run is not tried again (its
    // later records would be transferred without the earlier ones); one that
    // is locked stays locked while the file's next records are of it too.
    const bool lock = state_.options.LockReturns;
    if (lock) {
        if (Refused(return_number_) || LockReturn() != services::kLockedExisting) {
            Write(kReportOtherUser, return_number_, subject_text, head.identity);
            Refuse(return_number_);
            return Handling::kDone;
        }
        held_return_ = return_number_;
        // Another workstation may have written the return between the search
        // and the lock (the lock read its front page afresh): one whose
        // identity key changed is searched again, since its type may no
        // longer be the record's; the status and change-stamp records are
        // read again, and the section works on what is stored now.
        if (ChangedSinceSearch()) {
            ReleaseReturn();
            return Handling::kSearchAgain;
        }
        status_existed = ReadStatusRecords();
        if (Closed(ctx_)) {
            Write(kReportReturnClosed, return_number_, subject_text, head.identity);
            ReleaseReturn();
            return Handling::kDone;
        }
    }
    // 6. Forced data.
    LoadForced();
    rc_.RecordingForced = true;
    rc_.SectionStatus = 0;
    rc_.NotTransferred.clear();
    // 7. The section, in the record's transaction. Rows cleared by an
    // undone transaction are not cleared: their keys go back.
    const std::set<std::string> cleared_before = cleared_;
    StartWrites();
    const bool write = Dispatch(file, record, subject);
    // 8. The forced-data file is saved once the record's writes are made.
    rc_.RecordingForced = false;
    // 9.
    if (write) {
        {
            transfer::WorkAreaInput input(ctx_, file.archive);
            transfer::WorkAreaArchives archives(ctx_, &forced_);
            transfer::ForcedDataMarks marks(forced_);
            transfer::SectionEnv env{input, archives, marks, rc_, services_.clock};
            transfer::TimbroModifica(env, services_.user_alias);
        }
        for (int a : {kStatusArchive, kStampArchive}) {
            CurrentArchiveGuard guard(ctx_, a);
            if (status_existed) {
                archive::UpdateCurrentRecord(ctx_);
            } else {
                archive::InsertCurrentRecord(ctx_);
            }
        }
        if (lock) SaveReturnTypes();
    }
    const Writes done = FinishWrites();
    if (done == Writes::kBusy) {
        // Searched again with the return still held: no other workstation
        // comes in between the records of the return in this file.
        cleared_ = cleared_before;
        return Handling::kSearchAgain;
    }
    if (done != Writes::kWritten) {
        cleared_ = cleared_before;
        NotWritten(done, return_number_, subject_text, head.identity);
    } else {
        forced_.SaveForcedData();
        if (write) {
            int line = kReportTransferred;
            if (rc_.SectionStatus != 0) {
                line = rc_.SectionStatus;
            } else if (!rc_.NotTransferred.empty()) {
                line = kReportNotCongruent;
            }
            Write(line, return_number_, subject_text, head.identity);
            if (line == kReportTransferred) ++returns_written_;
        }
    }
    // 10. The lock is let go when a record names another return, or at the
    // end of the file (HandleRecord, ProcessFile).
    return Handling::kDone;
}

bool TransferRun::Dispatch(const InputFile& file, const std::string& record, int subject) {
    const DispatchEntry* entry = FindDispatch(file.name);
    const SectionProcedures procedures = Procedures(file.name);
    if (entry == nullptr || !procedures.transfer) {
        // Files without a section are never read; should one get here, it is
        // left out without a line and nothing is written.
        return false;
    }
    transfer::WorkAreaInput input(ctx_, file.archive);
    transfer::WorkAreaArchives archives(ctx_, &forced_);
    transfer::ForcedDataMarks marks(forced_);
    transfer::SectionEnv env{input, archives, marks, rc_, services_.clock};
    SectionArgs args;
    args.subject = subject;
    args.switch1 = state_.options.SectionSwitch1;
    args.switch2 = state_.options.SectionSwitch2;
    args.kind = entry->kind;
    args.province = services_.province;
    const std::string subject_text = SubjectText(subject);
    args.return_number = return_number_;
    args.region = services_.region;
    args.ctx = &ctx_;
    args.negative = [this, subject_text](int input_archive, int field) {
        report_.ControllaNegativo(-1, input_archive, field, Line(),
                                  ReportReturn{return_number_, head_.identity, subject_text});
    };

    // The file's checks and preparations.
    switch (entry->prepare) {
        case Prepare::kNone:
            break;
        case Prepare::kValuesCongruent:
            rc_.ValuesCongruent = true;
            break;
        case Prepare::kIrapIcAllowed:
            if (archives.Text(kStatusArchive, kIrapIcExcluded, 1) == "X") return true;
            break;
        case Prepare::kNoPublicIrap:
            if (archives.Text(kReturnsArchive, kPublicIrapModel, 1) == "X") {
                Write(kReportPublicIrapPresent, return_number_, subject_text, head_.identity);
                return false;
            }
            break;
        case Prepare::kAcRows:
            if (transfer::IsBlank(Columns(record, 34, 49))) return false;
            break;
        case Prepare::kAcForRows:
            if (transfer::IsBlank(Columns(record, 34, 49)) ||
                transfer::IsBlank(Columns(record, 50, 65))) {
                return false;
            }
            break;
        case Prepare::kPublicEntity: {
            const int kind = NumberAt(record, 34);
            int refused = 0;
            if (archives.Text(kReturnsArchive, kPublicIrapModel, 1) != "X") {
                refused = kReportPublicIrapMissing;
            } else if (!IsEntityKind(record)) {
                refused = kReportEntityKind;
            } else if (kind == 1 && transfer::IsBlank(Columns(record, 35, 50))) {
                refused = kReportNoOfficer;
            }
            if (refused != 0) {
                Write(refused, return_number_, subject_text, head_.identity);
                return false;
            }
            args.kind = kind;
            if (FirstClearing(rc_.ReturnNumber + std::string(file.name) + std::to_string(kind)) &&
                procedures.clear) {
                procedures.clear(env, args);
            }
            break;
        }
        case Prepare::kClearUnlocked:
            // A locked section RF keeps its rows: the section adds none and
            // reports 17, so clearing them would lose them.
            if (FirstClearing(rc_.ReturnNumber + std::string(file.name),
                              [&] { return !transfer::RfBloccato(archives); })) {
                DeleteSectionRows(rc_.ReturnNumber, entry->rows_file);
            }
            break;
        case Prepare::kClearIrapRows:
            if (FirstClearing(rc_.ReturnNumber + std::string(file.name),
                              [&] { return !transfer::IrapBloccato(archives); })) {
                DeleteSectionRows(rc_.ReturnNumber, entry->rows_file);
            }
            break;
    }

    // The transfer.
    WriteFieldLines(subject_text);
    switch (entry->call) {
        case Call::kSection:
            procedures.transfer(env, args);
            break;
        case Call::kIrap:
            return IrapProcedure(procedures, entry->irap_flag, env, args);
        case Call::kBySubject:
            (subject != 0 && procedures.alternate ? procedures.alternate : procedures.transfer)(
                env, args);
            break;
        case Call::kByOfficerKind:
            (args.kind != 0 && procedures.alternate ? procedures.alternate : procedures.transfer)(
                env, args);
            break;
    }
    if (entry->prepare == Prepare::kValuesCongruent && !rc_.ValuesCongruent) {
        rc_.NotTransferred += "F ";
    }
    return true;
}

bool TransferRun::IrapProcedure(const SectionProcedures& procedures, int flag_position,
                                transfer::SectionEnv& env, SectionArgs& args) {
    transfer::ReturnArchives& archives = env.archives;
    constexpr int irap = transfer::kIrapRecord;
    // 1-2. The IRAP record as read, kept for the forced-data merge.
    archives.ResetArea(irap);
    const bool existed = archives.ReadKey1(irap);
    archives.KeepImage(irap);
    rc_.AreaForced = archives.Text(irap, kIrapForcedMark, 1) == "X";
    args.irap_record_new = !existed;
    // 3. A locked IRAP record: the transfer has set status 19 and reset the
    // work area; nothing is marked and nothing committed.
    procedures.transfer(env, args);
    const bool locked = rc_.SectionStatus == transfer::kStatusIrapBlocked;
    if (procedures.mark && !locked) procedures.mark(env, args);
    // 4. The commit.
    if (!locked && archives.Changed(irap, rc_.RecordingForced && rc_.AreaForced)) {
        if (existed) {
            archives.Update(irap);
        } else {
            archives.Insert(irap);
        }
        archives.SetText(kStatusArchive, flag_position, 1, false, "X");
        archives.SetText(kStatusArchive, kIrapWritten, 1, false, "X");
        transfer::SegnaTipoDich(rc_, "TIPODICH_IRAP");
        archives.SetText(kStatusArchive, kIrapChangedMark, 1, false, "X");
        archives.SetText(kStatusArchive, kIrapChangedMark + 2, 1, false, " ");
        archives.SetText(kStatusArchive, kIrapChangedMark + 4, 1, false, " ");
    }
    // 5. The stamp.
    const transfer::LocalTime now = services_.clock();
    archives.SetText(kStatusArchive, kIrapStampDate, 8, false, transfer::DateDDMMYYYY(now));
    archives.SetText(kStatusArchive, kIrapStampTime, 6, false, transfer::TimeHHMMSS(now));
    // 6.
    archives.ResetArea(irap);
    archives.DropImage(irap);
    rc_.AreaForced = false;
    return true;
}

}  // namespace xfr::run
