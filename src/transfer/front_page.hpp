#pragma once
// The front page: the "760-ANA" line (layout 801) into the return's front
// page (archive 1), its return status record (88) and its change stamp (100).
// CreaFrontespizio fills a new return from the whole line; AggiornaFrontespizio
// rewrites on an existing return only the groups the line flags as changed.
// Module: FRONTE_.
#include <string>
#include <vector>

#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kFrontInput = 801;
inline constexpr int kChangeStamp = 100;

// What the front page needs from the run beyond the section environment.
struct FrontPageServices {
    RegionLookup region;    // region name of a region code ("" when unknown)
    std::string user_name;  // the signed-in user's alias, for the change stamp
};

// The archives of a return's document, and the sub-list of an update.
const std::vector<int>& FrontDocumentArchives();
const std::vector<int>& FrontUpdateArchives();

// The rule tables, in the order of the new-return transfer.
const Group& FrontIdentification();  // archive 1, with the period marks
const Group& FrontFirstBlock();
const Group& FrontSecondBlock();
const Group& FrontCodes();
const Group& FrontCodeDates();
const Group& FrontElevenFields();
const Group& FrontNumericFields();
const Group& FrontFlagged4004();
// Repeated block k (0 to 4): the first nine rows and the last seven rows.
Group FrontBlockHead(int k);
Group FrontBlockTail(int k);
// Archive 88 codes: the two written for companies only, then the one always written.
const Group& FrontStatusCodesCompanies();
const Group& FrontStatusCodes();

void CreaFrontespizio(SectionEnv& env, const FrontPageServices& services);
void AggiornaFrontespizio(SectionEnv& env, const FrontPageServices& services);

// The change stamp of archive 100: date, time and user.
void TimbroModifica(SectionEnv& env, const std::string& user_name);

// ---------------------------------------------------------------------------
// The advance payments: the "RN-ACC" line (layout 823).

inline constexpr int kAccontiInput = 823;

// A row reads one 12-character amount (decimals 0), a pair of 15-character
// amounts (decimals 3; with OverrideSwitch also written 16 positions further
// on, with their own marks) or the rounded sum of two 15-character amounts
// (decimals 0). Group 'P' rows run while input 66/1 is not "X", group 'S'
// rows while 68/1 is not "X"; a `first` row is left out in a record whose
// first rows give way to another record (see TrasfAcconti).
enum class AccontoKind : uint8_t { Single, Pair, Sum };
struct AccontoRow {
    AccontoKind kind;
    char group;
    int src, src2;
    int dst, dst2;
    int mark, mark2;
    int doubledMark, doubledMark2;
    bool first;
};
enum class AccontiCondition : uint8_t {
    Always,
    Code13Is2,     // return status record combo field 13 (position 84) is 2
    Code19Not0,    // ... field 19 (position 98) is not 0
    Code22Is1,     // ... field 22 (position 106) is 1
    NoPublicIrap,  // front page position 192 is not "X"
};
struct AccontiCombo {
    int field, position, value;
};
// What a commit writes besides the record: combo values of a new record, the
// data-origin integer 2 with its mark (always, or on a new record only), the
// parents 32 and 34 inserted while new.
struct AccontiCommit {
    std::vector<AccontiCombo> newCombo;
    int originPosition = -1;
    int originMark = 0;
    bool originOnlyNew = false;
    bool parents = false;
};
struct AccontiRecord {
    int archive;
    int forcedPosition;
    AccontiCondition condition;
    std::vector<AccontoRow> rows;
    int ownPosition;
    AccontiCommit commit;
};

// The records in their order: entities'; companies' (the first
// kAccontiAlternatives are alternatives, the first whose condition holds).
const std::vector<AccontiRecord>& AccontiEnti();
const std::vector<AccontiRecord>& AccontiSocieta();
inline constexpr std::size_t kAccontiAlternatives = 3;

// Two amounts added and rounded to a whole number, halves away from zero,
// after a first rounding to two decimals.
double SommaArrotondata(double a, double b);

// Transfers the current RN-ACC line; `tipoModello` 1 entities, anything else
// companies. Entities with status code 13 equal to 2, and companies whose
// alternative record was chosen, leave out the first rows of record 27 / 29.
void TrasfAcconti(SectionEnv& env, int tipoModello);

}  // namespace xfr::transfer
