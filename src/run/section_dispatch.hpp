#pragma once
// The section dispatch: one row per export of sections 2 to 22, in
// processing order, with everything the run does with a record of that file
// once its return is found, checked and locked: the file's checks and
// preparations, the rows it clears, how its section is called and the
// section's procedures in the order they run. A file's whole road from the
// record to its section procedures reads off its row; TransferRun::Dispatch
// and the IRAP procedure (defined with the table) follow the row.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive_context.hpp"
#include "transfer/field_transfer.hpp"
#include "transfer/section_irap.hpp"

namespace xfr::run {

// What the run hands a section procedure besides its environment.
struct SectionArgs {
    int subject = 0;               // the return's subject type: 0 company, 1 entity
    std::string switch1;           // SectionSwitch1 as received
    std::string switch2;           // SectionSwitch2 as received
    bool irap_record_new = false;  // IRAP files: the return had no IRAP record yet
    int kind = 0;                  // "IR-PUBBL": entity kind; AC and EC: 0 companies, 1 entities
    // AC rows: a province code's name ("" when unknown).
    transfer::RegionLookup province;
    // IRAP and IR files: the report line of a negative amount, the return's
    // number, the region names and the archives that the row procedures walk.
    transfer::NegativeReport negative;
    std::string return_number;
    transfer::RegionLookup region;
    archive::ArchiveContext* ctx = nullptr;
};
using SectionProcedure = std::function<void(transfer::SectionEnv&, const SectionArgs&)>;

// The procedures of one input file's section. A file whose `transfer` is
// empty is not read.
struct SectionProcedures {
    SectionProcedure transfer;
    SectionProcedure alternate;  // "RN-OPE" of entities, "IR-PUBBL" of officers
    SectionProcedure mark;       // IRAP files: the marking procedure after the transfer
    SectionProcedure clear;      // "IR-PUBBL": clears the earlier rows of the entity kind
};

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

using SectionFunction = void (*)(transfer::SectionEnv&, const SectionArgs&);

// One export's row. Its fields follow the order in which the run uses them.
struct SectionRow {
    std::string_view file;
    int kind = 0;  // SectionArgs::kind: 0 companies, 1 entities
    Prepare prepare = Prepare::kNone;
    int rows_file = 0;                // kClearUnlocked, kClearIrapRows: DeleteSectionRows' file
    SectionFunction clear = nullptr;  // kPublicEntity: the kind's earlier rows, once per return
    Call call = Call::kSection;
    int irap_flag = 0;  // kIrap: the file's flag in the return status record
    SectionFunction transfer = nullptr;
    SectionFunction alternate = nullptr;  // kBySubject, kByOfficerKind
    SectionFunction mark = nullptr;       // kIrap: after the transfer, unless it was refused
};

// The rows of the 21 files of sections 2 to 22, in processing order.
std::span<const SectionRow> SectionRows();
// The row of a file; nullptr for the front page and any other name.
const SectionRow* FindSectionRow(std::string_view file);
// A row's procedures as the run calls them.
SectionProcedures ProceduresOf(const SectionRow& row);

}  // namespace xfr::run
