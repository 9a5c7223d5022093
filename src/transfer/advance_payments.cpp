// The advance payments of IRES and IRAP: the "RN-ACC" line (layout 823) into
// the records of the return that carry them.
#include <cmath>

#include "transfer/front_page.hpp"

namespace xfr::transfer {

namespace {
constexpr int kNoGroupP = 66;  // input: "X" = the group-P rows are not transferred
constexpr int kNoGroupS = 68;  // input: "X" = the group-S rows are not transferred
constexpr int kCode13 = 84;    // return status record, combo fields 13, 19, 22
constexpr int kCode19 = 98;
constexpr int kCode22 = 106;
constexpr int kPublicIrap = 192;  // front page: "X" = the public-entity IRAP
constexpr int kParentA = 32;
constexpr int kParentB = 34;
constexpr int kPairShift = 16;  // the doubled copy of a group-P pair: the next double

double HalfAway(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;  // std::round: halves away from zero
}

AccontoRow S(int src, int dst, int mark, bool first = false) {
    return {AccontoKind::Single, 'S', src, 0, dst, 0, mark, 0, 0, 0, first};
}
AccontoRow P(int src, int dst, int mark) {
    return {AccontoKind::Single, 'P', src, 0, dst, 0, mark, 0, 0, 0, false};
}
AccontoRow Pair(int src, int src2, int dst, int dst2, int mark, int mark2, int dmark, int dmark2,
                bool first = false) {
    return {AccontoKind::Pair, 'P', src, src2, dst, dst2, mark, mark2, dmark, dmark2, first};
}
AccontoRow Sum(int src, int src2, int dst, int mark) {
    return {AccontoKind::Sum, 'P', src, src2, dst, 0, mark, 0, 0, 0, false};
}

AccontiCommit WhenNew(int field, int position, int value) {
    AccontiCommit c;
    c.newCombo = {{field, position, value}};
    return c;
}
AccontiCommit Origin(int position, int mark, bool parents) {
    AccontiCommit c;
    c.originPosition = position;
    c.originMark = mark;
    c.parents = parents;
    return c;
}

}  // namespace

double SommaArrotondata(double a, double b) { return HalfAway(HalfAway(a + b, 2), 0); }

const std::vector<AccontiRecord>& AccontiEnti() {
    static const std::vector<AccontiRecord> table = [] {
        AccontiCommit irap = WhenNew(11, 50, 0);
        irap.originPosition = 42;
        irap.originMark = 9;
        irap.originOnlyNew = true;
        return std::vector<AccontiRecord>{
            {140,
             3426,
             AccontiCondition::Code13Is2,
             {S(130, 650, 46), Sum(70, 100, 2542, 168)},
             330,
             WhenNew(7, 38, 0)},
            {27,
             5262,
             AccontiCondition::Always,
             {S(130, 2274, 149, true), Pair(70, 100, 2450, 2482, 160, 162, 161, 163, true),
              S(526, 3270, 215), Pair(466, 496, 3286, 3318, 216, 218, 217, 219)},
             328,
             Origin(42, 8, true)},
            {63,
             42,
             AccontiCondition::Always,
             {P(154, 200, 26), P(178, 216, 27), P(202, 232, 28)},
             340,
             {}},
            {40,
             38,
             AccontiCondition::NoPublicIrap,
             {S(286, 4802, 369), Pair(226, 256, 4834, 4866, 371, 373, 372, 374), P(310, 3378, 261),
              P(334, 3394, 262), P(358, 3410, 263)},
             298,
             irap},
            {23,
             38,
             AccontiCondition::Always,
             {S(442, 2586, 174), Pair(382, 412, 2602, 2634, 175, 177, 176, 178)},
             336,
             {}},
            {62,
             354,
             AccontiCondition::Always,
             {S(778, 158, 16), Pair(718, 748, 174, 206, 17, 19, 18, 20)},
             326,
             {}},
            {109, 42, AccontiCondition::Always, {S(802, 1532, 110)}, 342, {}},
        };
    }();
    return table;
}

const std::vector<AccontiRecord>& AccontiSocieta() {
    static const std::vector<AccontiRecord> table = [] {
        AccontiCommit irap = WhenNew(11, 50, 0);
        irap.newCombo.push_back({12, 54, 1});
        irap.originPosition = 42;
        irap.originMark = 9;
        irap.originOnlyNew = true;
        return std::vector<AccontiRecord>{
            // The alternatives: the first whose condition holds.
            {122,
             42,
             AccontiCondition::Code22Is1,
             {S(130, 644, 48), Sum(70, 100, 1160, 81)},
             194,
             WhenNew(7, 38, 0)},
            {168,
             64,
             AccontiCondition::Code19Not0,
             {S(130, 760, 55), Pair(70, 100, 1440, 1472, 99, 101, 100, 102)},
             196,
             WhenNew(8, 60, 0)},
            {140,
             3426,
             AccontiCondition::Code13Is2,
             {S(130, 650, 46), Sum(70, 100, 1342, 93)},
             170,
             WhenNew(7, 38, 0)},
            // The common records.
            {29,
             6374,
             AccontiCondition::Always,
             {S(130, 2118, 140, true), Pair(70, 100, 2230, 2262, 147, 149, 148, 150, true),
              S(610, 3042, 200), Pair(550, 580, 2978, 3010, 196, 198, 197, 199), S(526, 3882, 254),
              Pair(466, 496, 3898, 3930, 255, 257, 256, 258)},
             168,
             Origin(42, 8, true)},
            {39,
             46,
             AccontiCondition::Always,
             {P(154, 3034, 218), P(178, 3050, 219), P(202, 3066, 220)},
             146,
             Origin(38, 7, false)},
            {40,
             38,
             AccontiCondition::Always,
             {S(286, 4802, 369), Pair(226, 256, 4834, 4866, 371, 373, 372, 374), P(310, 3378, 261),
              P(334, 3394, 262), P(358, 3410, 263)},
             142,
             irap},
            {23,
             38,
             AccontiCondition::Always,
             {S(694, 2314, 157), Pair(634, 664, 2330, 2362, 158, 160, 159, 161), S(442, 2586, 174),
              Pair(382, 412, 2602, 2634, 175, 177, 176, 178)},
             178,
             {}},
            {17,
             422,
             AccontiCondition::Always,
             {S(778, 106, 12), Pair(718, 748, 122, 154, 13, 15, 14, 16)},
             166,
             {}},
        };
    }();
    return table;
}

namespace {

bool Holds(SectionEnv& env, AccontiCondition c) {
    ReturnArchives& a = env.archives;
    switch (c) {
        case AccontiCondition::Always:
            return true;
        case AccontiCondition::Code13Is2:
            return a.Integer(kStatusRecord, kCode13) == 2;
        case AccontiCondition::Code19Not0:
            return a.Integer(kStatusRecord, kCode19) != 0;
        case AccontiCondition::Code22Is1:
            return a.Integer(kStatusRecord, kCode22) == 1;
        case AccontiCondition::NoPublicIrap:
            return a.Text(1, kPublicIrap, 1) != "X";
    }
    return false;
}

double Amount15At(SectionEnv& env, int src) { return ParseAmount(env.input.Text(src, 15)); }

// One record: the standard transaction around its rows.
void Record(SectionEnv& env, SectionTransaction& tx, const AccontiRecord& rec, bool skipFirst) {
    ReturnArchives& a = env.archives;
    const bool groupP = NormX(env.input.Text(kNoGroupP, 1)) != "X";
    const bool groupS = NormX(env.input.Text(kNoGroupS, 1)) != "X";
    const bool doubled = env.rc.OverrideSwitch;
    tx.Reset({rec.archive});
    tx.Read(rec.archive);
    tx.Open(rec.archive, rec.forcedPosition);
    std::vector<int> marks;
    for (const AccontoRow& r : rec.rows) {
        if (r.group == 'P' ? !groupP : !groupS) continue;
        if (r.first && skipFirst) continue;
        switch (r.kind) {
            case AccontoKind::Single:
                a.SetDouble(rec.archive, r.dst, 0, false, ParseAmount(env.input.Text(r.src, 12)));
                marks.push_back(r.mark);
                break;
            case AccontoKind::Sum:
                a.SetDouble(rec.archive, r.dst, 0, false,
                            SommaArrotondata(Amount15At(env, r.src), Amount15At(env, r.src2)));
                marks.push_back(r.mark);
                break;
            case AccontoKind::Pair: {
                const double v1 = Amount15At(env, r.src), v2 = Amount15At(env, r.src2);
                a.SetDouble(rec.archive, r.dst, 3, false, v1);
                a.SetDouble(rec.archive, r.dst2, 3, false, v2);
                marks.push_back(r.mark);
                marks.push_back(r.mark2);
                if (doubled) {
                    a.SetDouble(rec.archive, r.dst + kPairShift, 3, false, v1);
                    a.SetDouble(rec.archive, r.dst2 + kPairShift, 3, false, v2);
                    marks.push_back(r.doubledMark);
                    marks.push_back(r.doubledMark2);
                }
                break;
            }
        }
    }
    for (int m : marks) SegnaCampo(a, env.marks, rec.archive, m);
    if (tx.Changed(rec.archive)) {
        const bool isNew = tx.IsNew(rec.archive);
        if (isNew) {
            for (const AccontiCombo& c : rec.commit.newCombo)
                a.SetComboInteger(rec.archive, c.field, c.position, static_cast<int16_t>(c.value));
        }
        if (rec.commit.originPosition >= 0 && (isNew || !rec.commit.originOnlyNew))
            tx.Origin(rec.archive, rec.commit.originPosition, rec.commit.originMark);
        if (rec.commit.parents) {
            tx.InsertIfNew(kParentA);
            tx.InsertIfNew(kParentB);
        }
        tx.Write(rec.archive);
        SetSectionFlags(env, rec.ownPosition, "TIPODICH");
    }
    tx.Close({rec.archive});
}

}  // namespace

void TrasfAcconti(SectionEnv& env, int tipoModello) {
    SectionTransaction tx(env);
    tx.Reset({kParentA, kParentB});
    tx.Read(kParentA);
    tx.Read(kParentB);
    if (tipoModello == 1) {
        const bool code13Is2 = Holds(env, AccontiCondition::Code13Is2);
        for (const AccontiRecord& rec : AccontiEnti()) {
            if (!Holds(env, rec.condition)) continue;
            Record(env, tx, rec, code13Is2);
        }
    } else {
        const auto& table = AccontiSocieta();
        bool alternative = false;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const AccontiRecord& rec = table[i];
            if (i < kAccontiAlternatives) {
                if (alternative || !Holds(env, rec.condition)) continue;
                alternative = true;
            } else if (!Holds(env, rec.condition)) {
                continue;
            }
            Record(env, tx, rec, alternative);
        }
    }
    tx.Stamp();
    tx.Reset({kParentA, kParentB});
}

}  // namespace xfr::transfer
