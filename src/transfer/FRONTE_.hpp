#pragma once
// The front page: the "760-ANA" line (layout 801) into the return's front
// page (archive 1), its return status record (88) and its change stamp (100).
// CreaFrontespizio fills a new return from the whole line; AggiornaFrontespizio
// rewrites on an existing return only the groups the line flags as changed.
#include <string>
#include <vector>

#include "transfer/RuleEngine.hpp"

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

}  // namespace xfr::transfer
