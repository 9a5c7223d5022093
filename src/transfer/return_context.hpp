#pragma once
// The values that the run sets for the section transfers of one return and
// that the sections read and set. The run owns one ReturnContext and hands it
// to every section procedure; tests build fresh ones.
#include <algorithm>
#include <string>
#include <vector>

namespace xfr::transfer {

struct ReturnContext {
    std::string ReturnNumber;       // the return's parent key, 4 digits
    std::string ReturnIdentity;     // the 17-character identity
    std::string ReturnSubjectText;  // "0" companies, "1" entities
    int ReturnTypeCode = 0;         // declaration type 1 to 5; 0 while no return is known
    int TypeSlotA = 0;              // set by SegnaTipoDich("TIPODICH")
    int TypeSlotB = 0;              // set by SegnaTipoDich("TIPODICH_IRAP")
    bool ValuesCongruent = true;    // cleared by FiltraDato when it drops a value
    int SectionStatus = 0;          // a report status set by a locked section (17, 18, 19, 20)
    std::string NotTransferred;     // two-character codes of sections left out
    bool DataBlocked = false;       // return status record position 1012 is "X"
    bool BlockOverridden = false;   // DataBlocked and combo field 474 (position 3304) is 1
    bool OverrideSwitch = false;    // combo field 474 is 1
    bool RecordingForced = false;   // on while a return is transferred
    bool AreaForced = false;        // the current target record's force-data check-box
    // Input positions (iPrg) of the current record whose fields hold a value
    // that must not be written (an impossible date); the run reports them
    // and the rules that read them write nothing.
    std::vector<int> RejectedSources;

    bool IsRejected(int iPrg) const {
        return !RejectedSources.empty() && std::find(RejectedSources.begin(), RejectedSources.end(),
                                                     iPrg) != RejectedSources.end();
    }
};

// Report statuses that the sections of this subsystem set.
inline constexpr int kStatusRfBlocked = 17;
inline constexpr int kStatusRgBlocked = 18;
inline constexpr int kStatusIrapBlocked = 19;
inline constexpr int kStatusReBlocked = 20;

}  // namespace xfr::transfer
