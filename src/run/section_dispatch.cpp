/*
 * Maps each input file of sections 2 to 22 to what the run does with one of its records, and
 * follows that mapping for every record the run hands over. The 21-row table names each file's
 * preparation, how its section is called and the section procedures. TransferRun::Procedures looks
 * a file up first among the run's services and only then in the table. Dispatch builds a fresh
 * section environment and SectionArgs for each record, runs the row's preparation (which may skip,
 * refuse or clear), then calls the section as the row says. IRAP rows go through IrapProcedure,
 * which reads, transfers, marks, commits and stamps the IRAP record, and leaves the work area
 * empty again.
 */
#include "run/section_dispatch.hpp"

#include <array>

#include "run/transfer_run.hpp"
#include "transfer/front_page.hpp"
#include "transfer/section_ac.hpp"
#include "transfer/section_ec.hpp"
#include "transfer/section_irap.hpp"
#include "transfer/section_rd.hpp"
#include "transfer/section_re.hpp"
#include "transfer/section_rf.hpp"
#include "transfer/section_rg.hpp"
#include "transfer/section_rn.hpp"
#include "transfer/section_rx.hpp"
#include "transfer/work_area_archives.hpp"

namespace xfr::run {
namespace {

using Env = transfer::SectionEnv;
using Args = SectionArgs;

// Values of SectionRow::kind, copied into SectionArgs::kind. For the "IR-PUBBL" row, column 34 of
// the record later overrides it.
constexpr int kCompanies = 0;
constexpr int kEntities = 1;

// The rows, in processing order. Each procedure is a short call of the
// section's own procedure with what it takes from SectionArgs, so the row
// shows the file's whole road; the layout keeps one field a line.
// clang-format off
constexpr std::array<SectionRow, 21> kSectionRows{{
    {.file = "RF-QUA", .kind = kCompanies,
     .prepare = Prepare::kValuesCongruent,
     .transfer = [](Env& e, const Args& a) { transfer::TrasferisciRF(e, a.switch1, a.switch2, a.subject); }},
    {.file = "IC-SOC", .kind = kCompanies,
     .prepare = Prepare::kIrapIcAllowed,
     .call = Call::kIrap, .irap_flag = 142,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfIrapIC1(e, a.irap_record_new, a.negative); },
     .mark = [](Env& e, const Args& a) { transfer::SegnaIrapIC1(e, a.irap_record_new); }},
    {.file = "IC2-SOC", .kind = kCompanies,
     .call = Call::kIrap, .irap_flag = 142,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfIrapIC2(e, a.irap_record_new); },
     .mark = [](Env& e, const Args& a) { transfer::SegnaIrapIC2(e, a.irap_record_new); }},
    {.file = "ACP-SOC", .kind = kCompanies,
     .prepare = Prepare::kAcRows,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfRigheAC(e, transfer::kAcOwnCompanies, a.province); }},
    {.file = "ACF-SOC", .kind = kCompanies,
     .prepare = Prepare::kAcForRows,
     .transfer = [](Env& e, const Args&) { transfer::TrasfRigheACFor(e, transfer::kAcOwnCompanies); }},
    {.file = "EC-SOC", .kind = kCompanies,
     .transfer = [](Env& e, const Args&) { transfer::TrasfQuadroEC(e, transfer::kEcFromCompanies); }},
    // Companies' returns take the transfer procedure, any other subject type
    // the alternate one.
    {.file = "RN-OPE", .kind = kCompanies,
     .call = Call::kBySubject,
     .transfer = [](Env& e, const Args&) { transfer::TrasfNonOperativeSoc(e); },
     .alternate = [](Env& e, const Args&) { transfer::TrasfNonOperativeEnti(e); }},
    {.file = "RD-ENTI", .kind = kEntities,
     .transfer = [](Env& e, const Args&) { transfer::TrasfQuadroRD(e); }},
    {.file = "RE-ENTI", .kind = kEntities,
     .transfer = [](Env& e, const Args&) { transfer::TrasfQuadroRE(e); }},
    {.file = "RG-ENTI", .kind = kEntities,
     .transfer = [](Env& e, const Args&) { transfer::TrasfQuadroRG(e); }},
    {.file = "IE-ENTI", .kind = kEntities,
     .prepare = Prepare::kNoPublicIrap,
     .call = Call::kIrap, .irap_flag = 298,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfIrapIE(e, a.irap_record_new, a.negative); },
     .mark = [](Env& e, const Args& a) { transfer::SegnaIrapIE(e, a.irap_record_new); }},
    {.file = "ACP-ENTI", .kind = kEntities,
     .prepare = Prepare::kAcRows,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfRigheAC(e, transfer::kAcOwnEntities, a.province); }},
    {.file = "ACF-ENTI", .kind = kEntities,
     .prepare = Prepare::kAcForRows,
     .transfer = [](Env& e, const Args&) { transfer::TrasfRigheACFor(e, transfer::kAcOwnEntities); }},
    {.file = "EC-ENTI", .kind = kEntities,
     .transfer = [](Env& e, const Args&) { transfer::TrasfQuadroEC(e, transfer::kEcFromEntities); }},
    // The entity kind of column 34 replaces the row's kind: 0 the entity's
    // rows, 1 its officers' (the alternate procedure).
    {.file = "IR-PUBBL", .kind = kEntities,
     .prepare = Prepare::kPublicEntity,
     .clear = [](Env&, const Args& a) { if (a.ctx != nullptr) transfer::CancellaRigheIr(*a.ctx, a.return_number, a.kind); },
     .call = Call::kByOfficerKind,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfIrRighe(e, a.region); },
     .alternate = [](Env& e, const Args& a) { if (a.ctx != nullptr) transfer::TrasfIrFunzionari(e, *a.ctx, a.return_number, a.region); }},
    {.file = "RF-ALTA", .kind = kCompanies,
     .prepare = Prepare::kClearUnlocked, .rows_file = 831,
     .transfer = [](Env& e, const Args& a) { transfer::TrasferisciRFAlta(e, a.subject); }},
    {.file = "RF-EROG", .kind = kCompanies,
     .prepare = Prepare::kClearUnlocked, .rows_file = 833,
     .transfer = [](Env& e, const Args& a) { transfer::TrasferisciRFErog(e, a.subject); }},
    {.file = "RN-ACC", .kind = kCompanies,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfAcconti(e, a.subject); }},
    {.file = "IS-QUA", .kind = kCompanies,
     .prepare = Prepare::kClearIrapRows, .rows_file = 832,
     .transfer = [](Env& e, const Args&) { transfer::TrasfIsRighe(e); }},
    {.file = "RX-QUA", .kind = kCompanies,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfQuadroRX(e, a.subject); }},
    {.file = "IS-EXP", .kind = kCompanies,
     .transfer = [](Env& e, const Args& a) { transfer::TrasfIsExp(e, a.subject); }},
}};
// clang-format on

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
    // Columns are 1-based: Columns(r, 34, 49) is substr(33, 16). A first column past the record's
    // end gives an empty string. A first column of 0 or less turns into a huge offset and also
    // gives empty. A record that ends inside the range gives only the part that is there.
    const auto from = static_cast<std::size_t>(first - 1);
    if (from >= record.size()) return {};
    return record.substr(from, static_cast<std::size_t>(last - first + 1));
}

}  // namespace

// A view over the static table, so the rows stay valid for the whole program.
std::span<const SectionRow> SectionRows() { return kSectionRows; }

// A linear, exact-match search over the 21 names; the first row with the name wins.
const SectionRow* FindSectionRow(std::string_view file) {
    for (const SectionRow& row : kSectionRows) {
        if (row.file == file) return &row;
    }
    return nullptr;
}

// Only non-null pointers are copied into the std::function members; the others stay
// default-constructed and empty. That is why callers can test a procedure with
// !procedures.transfer.
SectionProcedures ProceduresOf(const SectionRow& row) {
    SectionProcedures p;
    if (row.transfer != nullptr) p.transfer = row.transfer;
    if (row.alternate != nullptr) p.alternate = row.alternate;
    if (row.mark != nullptr) p.mark = row.mark;
    if (row.clear != nullptr) p.clear = row.clear;
    return p;
}

// An entry in services_.sections replaces the table's procedures for that file completely, even
// where it leaves some of them empty. A file with neither a services entry nor a row gets empty
// procedures.
SectionProcedures TransferRun::Procedures(std::string_view file) const {
    if (auto it = services_.sections.find(file); it != services_.sections.end()) {
        return it->second;
    }
    const SectionRow* row = FindSectionRow(file);
    return row != nullptr ? ProceduresOf(*row) : SectionProcedures{};
}

// "760-ANA" has no row here but counts as available. Every other file is available only when it
// resolves to a non-empty transfer procedure.
bool TransferRun::SectionAvailable(std::string_view file) const {
    return file == "760-ANA" || static_cast<bool>(Procedures(file).transfer);
}

// Returns false when the record is left out or refused (no row, no transfer, blank columns, a
// refusal status written). Returns true when it was handled, which includes the IRAP IC exclusion,
// where nothing at all is done. A file needs a table row even when the services supply its
// procedures.
bool TransferRun::Dispatch(const InputFile& file, const std::string& record, int subject) {
    const SectionRow* row = FindSectionRow(file.name);
    const SectionProcedures procedures = Procedures(file.name);
    if (row == nullptr || !procedures.transfer) {
        // Files without a section are never read; should one get here, it is
        // left out without a line and nothing is written.
        return false;
    }
    // These objects live only for this record; the archives and the marks both work on the run's
    // forced_ data.
    transfer::WorkAreaInput input(ctx_, file.archive);
    transfer::WorkAreaArchives archives(ctx_, &forced_);
    transfer::ForcedDataMarks marks(forced_);
    transfer::SectionEnv env{input, archives, marks, rc_, services_.clock};
    SectionArgs args;
    args.subject = subject;
    args.switch1 = state_.options.SectionSwitch1;
    args.switch2 = state_.options.SectionSwitch2;
    args.kind = row->kind;
    args.province = services_.province;
    // Computed once and captured by value, so the negative-amount callback reports the same
    // subject text as the rest of this record.
    const std::string subject_text = SubjectText(subject);
    args.return_number = return_number_;
    args.region = services_.region;
    args.ctx = &ctx_;
    // Captures this, so the callback must not outlive the run. It reports against the return and
    // the line current at the time the section calls it.
    args.negative = [this, subject_text](int input_archive, int field) {
        report_.ControllaNegativo(-1, input_archive, field, Line(),
                                  ReportReturn{return_number_, head_.identity, subject_text});
    };

    // The file's checks and preparations.
    switch (row->prepare) {
        case Prepare::kNone:
            break;
        case Prepare::kValuesCongruent:
            // Set before the section runs, so that a section clearing it can be seen at the end of
            // Dispatch.
            rc_.ValuesCongruent = true;
            break;
        case Prepare::kIrapIcAllowed:
            // Returning true here makes the record count as handled although no preparation, field
            // line or transfer took place.
            if (archives.Text(kStatusArchive, kIrapIcExcluded, 1) == "X") return true;
            break;
        case Prepare::kNoPublicIrap:
            // The front page asks for the public-entity IRAP, so this file is refused: its status
            // line is written and the record is left out.
            if (archives.Text(kReturnsArchive, kPublicIrapModel, 1) == "X") {
                Write(kReportPublicIrapPresent, return_number_, subject_text, head_.identity);
                return false;
            }
            break;
        case Prepare::kAcRows:
            // An AC row without columns 34-49 is skipped silently, with no report line.
            if (transfer::IsBlank(Columns(record, 34, 49))) return false;
            break;
        case Prepare::kAcForRows:
            if (transfer::IsBlank(Columns(record, 34, 49)) ||
                transfer::IsBlank(Columns(record, 50, 65))) {
                return false;
            }
            break;
        case Prepare::kPublicEntity: {
            // Column 34 gives the entity kind used below. For example, "1" selects the officers'
            // procedure, provided columns 35-50 are filled.
            const int kind = NumberAt(record, 34);
            int refused = 0;
            // Only the first failing check is reported, in this order: no public-entity IRAP
            // model, then a wrong entity kind, then kind 1 without an officer.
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
            // From here on the record's own kind replaces the row's kind, both for the clearing
            // key and for the call below.
            args.kind = kind;
            // The key includes the kind, so the rows of kind 0 and of kind 1 are each cleared once
            // per return. A row without a clear procedure clears nothing.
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
                // rows_file comes from the row: 831 for "RF-ALTA", 833 for "RF-EROG".
                DeleteSectionRows(rc_.ReturnNumber, row->rows_file);
            }
            break;
        case Prepare::kClearIrapRows:
            // Same as above, but the condition is IRAP's lock rather than RF's; for "IS-QUA"
            // rows_file is 832.
            if (FirstClearing(rc_.ReturnNumber + std::string(file.name),
                              [&] { return !transfer::IrapBloccato(archives); })) {
                DeleteSectionRows(rc_.ReturnNumber, row->rows_file);
            }
            break;
    }

    // The transfer.
    WriteFieldLines(subject_text);
    switch (row->call) {
        case Call::kSection:
            procedures.transfer(env, args);
            break;
        case Call::kIrap:
            // IRAP rows return here, so the "F " check below never applies to them.
            return IrapProcedure(procedures, row->irap_flag, env, args);
        case Call::kBySubject:
            (subject != 0 && procedures.alternate ? procedures.alternate : procedures.transfer)(
                env, args);
            break;
        case Call::kByOfficerKind:
            (args.kind != 0 && procedures.alternate ? procedures.alternate : procedures.transfer)(
                env, args);
            break;
    }
    // The section cleared the flag that was set before it ran, so "F " is added to the return's
    // not-transferred marks.
    if (row->prepare == Prepare::kValuesCongruent && !rc_.ValuesCongruent) {
        rc_.NotTransferred += "F ";
    }
    return true;
}

// Always returns true. The order matters: the record is read and its image kept before the
// transfer, the lock is tested before marking and committing, and the area is cleared last.
bool TransferRun::IrapProcedure(const SectionProcedures& procedures, int flag_position,
                                transfer::SectionEnv& env, SectionArgs& args) {
    transfer::ReturnArchives& archives = env.archives;
    constexpr int irap = transfer::kIrapRecord;
    // 1-2. The IRAP record as read, kept for the forced-data merge.
    archives.ResetArea(irap);
    // Whether the return already had an IRAP record decides both irap_record_new for the
    // procedures and Update against Insert at the commit.
    const bool existed = archives.ReadKey1(irap);
    archives.KeepImage(irap);
    // Column 38 of the record as read; it is combined with RecordingForced when deciding whether
    // the record changed.
    rc_.AreaForced = archives.Text(irap, kIrapForcedMark, 1) == "X";
    args.irap_record_new = !existed;
    // 3. A locked IRAP record: the transfer has set status 19 and reset the
    // work area; nothing is marked and nothing committed.
    procedures.transfer(env, args);
    // The lock is known only after the transfer, from the section status the transfer procedure
    // set.
    const bool locked = rc_.SectionStatus == transfer::kStatusIrapBlocked;
    if (procedures.mark && !locked) procedures.mark(env, args);
    // 4. The commit.
    if (!locked && archives.Changed(irap, rc_.RecordingForced && rc_.AreaForced)) {
        if (existed) {
            archives.Update(irap);
        } else {
            archives.Insert(irap);
        }
        // flag_position comes from the row: 142 for "IC-SOC" and "IC2-SOC", 298 for "IE-ENTI".
        archives.SetText(kStatusArchive, flag_position, 1, false, "X");
        archives.SetText(kStatusArchive, kIrapWritten, 1, false, "X");
        transfer::SegnaTipoDich(rc_, "TIPODICH_IRAP");
        archives.SetText(kStatusArchive, kIrapChangedMark, 1, false, "X");
        // kIrapChangedMark + 2 and + 4 are the positions 1086 and 1088 named with it.
        archives.SetText(kStatusArchive, kIrapChangedMark + 2, 1, false, " ");
        archives.SetText(kStatusArchive, kIrapChangedMark + 4, 1, false, " ");
    }
    // 5. The stamp.
    const transfer::LocalTime now = services_.clock();
    // The stamp is written for every IRAP record that reaches this point, locked or unchanged ones
    // included.
    archives.SetText(kStatusArchive, kIrapStampDate, 8, false, transfer::DateDDMMYYYY(now));
    archives.SetText(kStatusArchive, kIrapStampTime, 6, false, transfer::TimeHHMMSS(now));
    // 6.
    archives.ResetArea(irap);
    archives.DropImage(irap);
    rc_.AreaForced = false;
    return true;
}

}  // namespace xfr::run
