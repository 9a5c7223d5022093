// Module: QUADRON_.
#include "transfer/section_rn.hpp"

#include <cmath>

namespace xfr::transfer {

namespace {
// Input positions, record positions and archive numbers. kParentA and kParentB are the archives
// inserted, when new, before the schedule record or archive 361 is written.
constexpr int kSituation = 68;  // input: the situation code, 1 digit
constexpr int kParentA = 5;
constexpr int kParentB = 32;
constexpr int kSocRecord = 29;
constexpr int kEntiRecord = 27;
constexpr int kSummary = 361;
constexpr int kNo361 = 1078;  // return status record: "X" = archive 361 left alone

// One block: an integer of 3 characters and nine amounts of 12; `dst` the
// ten targets in the input's order.
Group LineBlock(int archive, Guard guard, int src, std::initializer_list<int> dst,
                std::vector<int> marks) {
    // Rules are laid out from `src`. The first target gets a 3-character integer and the position
    // moves 6; each later target gets a 12-character amount and the position moves 24. For src 70
    // the integer is at 70 and the amounts are at 76, 100 ... 268.
    Group g{archive, guard, {}, std::move(marks)};
    int at = src;
    bool first = true;
    for (int d : dst) {
        if (first) {
            g.rules.push_back(Integer(at, 3, d));
            at += 6;
            first = false;
        } else {
            g.rules.push_back(Amount(at, d));
            at += 24;
        }
    }
    return g;
}

// Guards of the blocks: A and B for situation code 2 (unless the data are
// blocked and the block not overridden), C for codes 1 and 2.
constexpr Guard kAB = Unblocked(Block::Overridable);
}  // namespace

// Blocks A and B share kAB, which Blocks tests once, through block A. The twenty marks of both sit
// on block B. Block C uses Always because situation codes 1 and 2 alone decide whether it runs.
const Table& NonOperativeBlocksSoc() {
    static const Table table{
        LineBlock(kSocRecord, kAB, 70, {6424, 6428, 6476, 6444, 6460, 6492, 6556, 6508, 6524, 6540},
                  {}),
        LineBlock(kSocRecord, kAB, 292,
                  {6572, 6576, 6624, 6592, 6608, 6640, 6704, 6656, 6672, 6688},
                  {430, 431, 434, 432, 433, 435, 439, 436, 437, 438,
                   440, 441, 444, 442, 443, 445, 449, 446, 447, 448}),
        LineBlock(kSocRecord, Always(), 514,
                  {6720, 6724, 6772, 6740, 6756, 6788, 6852, 6804, 6820, 6836},
                  {450, 451, 454, 452, 453, 455, 459, 456, 457, 458}),
    };
    return table;
}

const Table& NonOperativeBlocksEnti() {
    static const Table table{
        LineBlock(kEntiRecord, kAB, 70,
                  {5310, 5314, 5362, 5330, 5346, 5378, 5442, 5394, 5410, 5426}, {}),
        LineBlock(kEntiRecord, kAB, 292,
                  {5458, 5462, 5510, 5478, 5494, 5526, 5590, 5542, 5558, 5574},
                  {355, 356, 359, 357, 358, 360, 364, 361, 362, 363,
                   365, 366, 369, 367, 368, 370, 374, 371, 372, 373}),
        LineBlock(kEntiRecord, Always(), 514,
                  {5606, 5610, 5658, 5626, 5642, 5674, 5738, 5690, 5706, 5722},
                  {375, 376, 379, 377, 378, 380, 384, 381, 382, 383}),
    };
    return table;
}

// Seven amounts, with sources from 736 to 880 in steps of 24, go into archive 361. They are
// applied only when the return status record has no "X" at position 1078.
const Group& NonOperative361() {
    static const Group group{kSummary,
                             Always(),
                             {Amount(736, 44), Amount(760, 60), Amount(784, 76), Amount(808, 92),
                              Amount(832, 108), Amount(856, 124), Amount(880, 140)},
                             {}};
    return group;
}

// Blank text gives 0 without calling ParseAmount. Any other text loses its sign, so amounts of
// opposite sign add up in the sum instead of cancelling.
double ValoreAssoluto(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty()) return 0;
    return std::fabs(ParseAmount(t));
}

namespace {

// The blocks of a situation code; gives whether blocks A and B ran.
bool Blocks(SectionEnv& env, SectionTransaction& tx, const Table& blocks) {
    // The situation code is the single character at input position 68, and any code other than 1
    // or 2 applies no block. With code 2, a failing guard drops A and B together but still lets C
    // run.
    const double code = ParseAmount(env.input.Text(kSituation, 1));
    bool ab = false;
    if (code == 2 && tx.GuardHolds(blocks[0].guard, blocks[0].archive)) {
        tx.Apply(blocks[0]);
        tx.Apply(blocks[1]);
        ab = true;
    }
    if (code == 1 || code == 2) tx.Apply(blocks[2]);
    return ab;
}

// The commit of the schedule's record: origin integer, parents, record, flags.
void CommitSchedule(SectionEnv& env, SectionTransaction& tx, int archive, int origin, int own) {
    // An unchanged record writes nothing, not even its parents. Otherwise the origin integer 2 is
    // set before the parents are inserted and the record written. The section flags use the
    // schedule's own number: 216 for companies, 364 for entities.
    if (!tx.Changed(archive)) return;
    env.archives.SetInteger(archive, origin, 2);
    tx.InsertIfNew(kParentA);
    tx.InsertIfNew(kParentB);
    tx.Write(archive);
    SetSectionFlags(env, own, "TIPODICH");
}

}  // namespace

void TrasfNonOperativeSoc(SectionEnv& env) {
    ReturnArchives& a = env.archives;
    SectionTransaction tx(env);
    // 1.
    tx.Reset({kParentA, kParentB, kSocRecord});
    tx.Read(kParentA);
    tx.Read(kParentB);
    tx.Read(kSocRecord);
    tx.Open(kSocRecord, 6380);
    // 2. and 3.
    const double code = ParseAmount(env.input.Text(kSituation, 1));
    double sum = 0;
    // Only the last three amounts of each block count: 220, 244 and 268 for A from 70; 442, 466
    // and 490 for B from 292; 664, 688 and 712 for C from 514. A and B count only when Blocks ran
    // them.
    if (Blocks(env, tx, NonOperativeBlocksSoc())) {
        for (int src : {220, 244, 268, 442, 466, 490})
            sum += ValoreAssoluto(env.input.Text(src, 12));
    }
    if (code == 1 || code == 2) {
        for (int src : {664, 688, 712}) sum += ValoreAssoluto(env.input.Text(src, 12));
    }
    // 4.
    if (sum != 0) {
        // Any non-zero amount among those nine sets the combo at position 469 and marks that field
        // before the schedule is committed.
        a.SetComboInteger(kSocRecord, 469, 7012, 1);
        SegnaCampo(a, env.marks, kSocRecord, 469);
    }
    // 5.
    CommitSchedule(env, tx, kSocRecord, 6376, 216);
    // 6.
    if (a.Text(kStatusRecord, kNo361, 1) != "X") {
        // Archive 361 gets its own reset and read inside the same transaction, and its work area
        // is reset afterwards whether or not anything was written.
        tx.Reset({kSummary});
        tx.Read(kSummary);
        tx.Apply(NonOperative361());
        if (tx.Changed(kSummary)) {
            tx.InsertIfNew(kParentA);
            tx.InsertIfNew(kParentB);
            // If CommitSchedule left the companies record new because it was unchanged, the record
            // gets origin 2 and is inserted here, so archive 361 is not written while archive 29
            // is still new.
            if (tx.IsNew(kSocRecord)) {
                a.SetInteger(kSocRecord, 6376, 2);
                tx.InsertIfNew(kSocRecord);
            }
            tx.Write(kSummary);
            SetSectionFlags(env, 216, "TIPODICH");
        }
        a.ResetArea(kSummary);
    }
    // 7.
    tx.Stamp();
    tx.Close({kParentA, kParentB, kSocRecord});
}

// The entities version has no sum, no summary code and no archive 361. It runs only the blocks and
// the commit, with forced position 5268, origin position 5264 and own number 364.
void TrasfNonOperativeEnti(SectionEnv& env) {
    SectionTransaction tx(env);
    tx.Reset({kParentA, kParentB, kEntiRecord});
    tx.Read(kParentA);
    tx.Read(kParentB);
    tx.Read(kEntiRecord);
    tx.Open(kEntiRecord, 5268);
    Blocks(env, tx, NonOperativeBlocksEnti());
    CommitSchedule(env, tx, kEntiRecord, 5264, 364);
    tx.Stamp();
    tx.Close({kParentA, kParentB, kEntiRecord});
}

}  // namespace xfr::transfer
