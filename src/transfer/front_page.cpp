// Module: FRONTE_.
#include "transfer/front_page.hpp"

namespace xfr::transfer {

namespace {

// Archive 1 (the front page) and archive 88 (the return status record), the two archives that the
// groups below write.
constexpr int A1 = kFrontPage;
constexpr int A88 = kStatusRecord;

// The period written when the line leaves either date blank.
constexpr const char* kDefaultPeriodStart = "01012019";
constexpr const char* kDefaultPeriodEnd = "31122019";

// Repeated blocks: input base 1250 + 404k, target base 1662 + 484k, field
// numbers + 21k; the update flag of a block is two positions before it.
constexpr int kBlocks = 5;
// Block 2, for example, reads from 1250 + 2 × 404 = 2058, writes from 1662 + 2 × 484 = 2630, and
// its first row marks field 106 + 2 × 21 = 148.
constexpr int kBlockInput = 1250;
constexpr int kBlockTarget = 1662;
constexpr int kBlockInputStride = 404;
constexpr int kBlockTargetStride = 484;
constexpr int kBlockFieldStride = 21;

constexpr int kForcedPosition = 4112;  // archive 1's force-data check-box

// Takes the group by value, so the static table stays as it is; only the returned copy carries the
// new guard.
Group WithGuard(Group g, const Guard& guard) {
    g.guard = guard;
    return g;
}

// Model type m: the integer value of 66/1.
Guard ModelIsCompany() { return NumberIs(NumberTest::Zero, 66, 1); }
// The two guards test the same integer as zero and nonzero, so exactly one row of
// SectionFlagsByModel applies to any return.
Guard ModelIsEntity() { return NumberIs(NumberTest::NonZero, 66, 1); }

}  // namespace

const std::vector<int>& FrontDocumentArchives() {
    static const std::vector<int> list{1, 5, 27, 29, 32, 34, 88, 100, 155};
    return list;
}

// A sub-list of the new-return list: an update leaves out archives 5, 27, 29 and 155.
const std::vector<int>& FrontUpdateArchives() {
    static const std::vector<int> list{1, 32, 34, 88, 100};
    return list;
}

// Identification group (the period is written before it; its fields are the first
// two marks).
const Group& FrontIdentification() {
    // A group holds its archive, its guard, its rules and the fields it marks. The rules give an
    // input position, length and target position, and Combo and ComboText first give a field
    // number. Combo(14, 66, 1, 184) reads the same input 66/1 that the model-type guards test.
    static const Group g{
        A1,
        Always(),
        {Check(62, 318), Combo(14, 66, 1, 184), Check(68, 192), Text(6, 11, 336, 11, kTrimLeft),
         Text(28, 1, 146), Text(70, 12, 202), NumText(94, 11, 358), Text(116, 60, 468),
         Text(236, 60, 588), NumText(356, 4, 412), NumText(364, 10, 420), NumText(384, 4, 440),
         NumText(392, 10, 448), Text(412, 50, 708, 50, kKeepCase)},
        {34, 35, 36, 14, 16, 41, 19, 42, 49, 50, 45, 46, 47, 48, 51}};
    return g;
}

// First six-field block.
const Group& FrontFirstBlock() {
    // The marks are a separate list from the rules and follow their own order: 56 comes before 55
    // here.
    static const Group g{A1,
                         Always(),
                         {NumText(512, 6, 4918), Text(524, 4, 808), Text(532, 28, 816),
                          Text(588, 2, 872), NumText(592, 5, 936), Text(602, 30, 876)},
                         {319, 52, 53, 54, 56, 55}};
    return g;
}

// Second six-field block.
const Group& FrontSecondBlock() {
    static const Group g{A1,
                         Always(),
                         {NumText(662, 6, 4930), Text(674, 4, 946), Text(682, 28, 954),
                          Text(738, 2, 1010), NumText(742, 5, 1074), Text(752, 30, 1014)},
                         {320, 57, 58, 59, 61, 60}};
    return g;
}

// Codes group.
const Group& FrontCodes() {
    static const Group g{
        A1,
        Always(),
        {Combo(25, 820, 1, 248), Combo(63, 822, 2, 1088), ComboText(64, 826, 1, 1092, true),
         Combo(65, 828, 1, 1094), NumText(830, 11, 1098), Combo(67, 852, 1, 1120),
         Combo(70, 854, 1, 1128), Combo(227, 818, 1, 4124), Combo(71, 856, 1, 1132),
         Combo(72, 858, 2, 1136), Check(862, 1124), Check(896, 1126)},
        {25, 63, 64, 65, 66, 227, 70, 71, 72, 68, 69}};
    return g;
}

const Group& FrontCodeDates() {
    static const Group g{A1, Always(), {NumText(864, 8, 380), NumText(880, 8, 396)}, {43, 44}};
    return g;
}

// Eleven-field group.
const Group& FrontElevenFields() {
    static const Group g{A1,
                         Always(),
                         {Text(898, 16, 1236), Text(930, 38, 1314), Text(1006, 20, 1390),
                          ComboText(84, 1046, 1, 1430), NumText(1048, 8, 1432), Text(1064, 4, 1448),
                          Text(1072, 28, 1456), Text(1128, 2, 1512), Combo(89, 1132, 2, 1516),
                          NumText(1136, 8, 1520), NumText(1182, 11, 1292)},
                         {79, 82, 83, 84, 85, 86, 87, 88, 89, 90, 81}};
    return g;
}

// Two numeric fields.
const Group& FrontNumericFields() {
    static const Group g{A1, Always(), {NumText(1154, 4, 1536), NumText(1162, 10, 1544)}, {91, 92}};
    return g;
}

// The fields under the flag at 1204.
const Group& FrontFlagged4004() {
    // Guarded by the input flag at 1204, so these three rows are written only when it is set. Both
    // the new-return and the update transfer use that guard unchanged.
    static const Group g{A1,
                         Flagged(1204),
                         {NumText(1206, 8, 4004), NumText(1222, 8, 4020), Check(1238, 4036)},
                         {207, 208, 209}};
    return g;
}

// Repeated block 0; the others are shifted by their strides.
Group FrontBlockHead(int k) {
    constexpr int b = kBlockInput;
    constexpr int t = kBlockTarget;
    // Built once; each call returns a shifted copy. In this block-0 table the head rows keep the
    // same offset from the input base as from the target base, unlike the tail rows.
    static const Group head{A1,
                            Flagged(b - 2),
                            {Text(b, 16, t), Text(b + 32, 38, t + 32), Text(b + 108, 20, t + 108),
                             ComboText(109, b + 148, 1, t + 148), NumText(b + 150, 8, t + 150),
                             Text(b + 166, 4, t + 166), Text(b + 174, 28, t + 174),
                             Text(b + 230, 2, t + 230), Combo(114, b + 234, 1, t + 234)},
                            {106, 107, 108, 109, 110, 111, 112, 113, 114}};
    return Shifted(head, k, kBlockInputStride, kBlockTargetStride, kBlockFieldStride);
}

Group FrontBlockTail(int k) {
    constexpr int b = kBlockInput;
    constexpr int t = kBlockTarget;
    // Here the target offsets drift from the input ones: b + 236 goes to t + 238 and b + 304 to t
    // + 366.
    static const Group tail{
        A1,
        Flagged(b - 2),
        {Text(b + 236, 4, t + 238), Text(b + 244, 28, t + 246), Text(b + 300, 2, t + 302),
         NumText(b + 304, 5, t + 366), Text(b + 314, 30, t + 306), NumText(b + 374, 4, t + 376),
         NumText(b + 382, 10, t + 384)},
        {115, 116, 117, 119, 118, 120, 121}};
    return Shifted(tail, k, kBlockInputStride, kBlockTargetStride, kBlockFieldStride);
}

// Codes of the return status record.
const Group& FrontStatusCodesCompanies() {
    // Written for companies only. In an update the pair also needs the input flag at 1240, on top
    // of this model guard.
    static const Group g{
        A88, ModelIsCompany(), {Combo(19, 1242, 1, 98), Combo(22, 1244, 1, 106)}, {19, 22}};
    return g;
}

const Group& FrontStatusCodes() {
    static const Group g{A88, Always(), {Combo(13, 1246, 1, 84)}, {13}};
    return g;
}

namespace {

// The section flags by model type.
const Table& SectionFlagsByModel() {
    // Marks nothing and only writes constant "X" flags: one set of three positions per model type.
    static const Table t{
        {A88, ModelIsEntity(), {PutText(328, "X"), PutText(332, "X"), PutText(360, "X")}, {}},
        {A88, ModelIsCompany(), {PutText(168, "X"), PutText(172, "X"), PutText(212, "X")}, {}},
    };
    return t;
}

// The region code and its name.
void Region(SectionEnv& env, const FrontPageServices& services) {
    // The code is copied into 1084 first and then read back from the archive, so the lookup sees
    // the value as the rule wrote it. With no region service the name written at 4052 is empty.
    ApplyRule(env, A1, Code(814, 2, 1084));
    const std::string code = env.archives.Text(A1, 1084, 2);
    const std::string name = services.region ? services.region(code) : std::string();
    env.archives.SetText(A1, 4052, 25, false, name);
    SegnaCampo(env.archives, env.marks, A1, 62);
    SegnaCampo(env.archives, env.marks, A1, 217);
}

// The starting state of the return status record.
void ImpostaStatoIniziale(SectionEnv& env) {
    ReturnArchives& out = env.archives;
    for (int i = 1; i <= 32; ++i) {
        // Example: i = 1 gives 339, i = 2 gives 343, i = 6 gives 355, i = 7 gives 357, and i = 32
        // gives 432. Rows 2 to 6 sit one position later than the plain 339 + 3(i − 1) step.
        const int field = (i >= 2 && i <= 6 ? 340 : 339) + 3 * (i - 1);
        out.WriteFieldText(A88, field, "X");
    }
    out.SetText(A88, 3652, 1, false, "X");
    out.SetText(A88, 1012, 1, false, " ");
    out.SetText(A88, 1014, 1, false, " ");
    out.SetText(A88, 1016, 1, false, "X");
    // 1098 is blanked and 1100 set only when the integer at 116 is 1; otherwise both are left as
    // they were.
    if (out.Integer(A88, 116) == 1) {
        out.SetText(A88, 1098, 1, false, " ");
        out.SetText(A88, 1100, 1, false, "X");
    }
    // In each of these runs the positions are blanked first and then one gets the "X".
    for (int pos : {1056, 1054}) out.SetText(A88, pos, 1, false, " ");
    out.SetText(A88, 1058, 1, false, "X");
    for (int pos : {4180, 4178}) out.SetText(A88, pos, 1, false, " ");
    out.SetText(A88, 4182, 1, false, "X");
}

// Flags from field 19 (the integer at 98).
void FlagsFromField19(SectionEnv& env) {
    ReturnArchives& out = env.archives;
    const bool set = out.Integer(A88, 98) != 0;
    // 1180 and 1198 are always cleared. For each of the pairs 1182/1184 and 1200/1202, exactly one
    // gets "X": the first when the integer at 98 is nonzero, the second when it is zero.
    for (int pos : {1180, 1198}) out.SetText(A88, pos, 1, false, "");
    for (int pos : {1182, 1200}) out.SetText(A88, pos, 1, false, set ? "X" : "");
    for (int pos : {1184, 1202}) out.SetText(A88, pos, 1, false, set ? "" : "X");
}

// Repeated blocks of a new return: the first nine rows of every block, their marks
// in block order, then the last seven rows of each block with its marks.
void RepeatedBlocksNew(SectionTransaction& tx, SectionEnv& env) {
    // The heads go through ApplyRule directly, which bypasses their Flagged guard. The tails get
    // Always(), so a new return writes every block whatever its flag says.
    for (int k = 0; k < kBlocks; ++k)
        for (const Rule& r : FrontBlockHead(k).rules) ApplyRule(env, A1, r);
    for (int k = 0; k < kBlocks; ++k)
        for (int f : FrontBlockHead(k).marks) SegnaCampo(env.archives, env.marks, A1, f);
    for (int k = 0; k < kBlocks; ++k) tx.Apply(WithGuard(FrontBlockTail(k), Always()));
}

}  // namespace

void TimbroModifica(SectionEnv& env, const std::string& user_name) {
    // A clock on the environment takes precedence, and the system clock is used only when none is
    // set.
    const LocalTime now = env.clock ? env.clock() : SystemClock()();
    env.archives.SetText(kChangeStamp, 620, 8, true, DateDDMMYYYY(now));
    env.archives.SetText(kChangeStamp, 636, 6, true, TimeHHMMSS(now));
    env.archives.SetText(kChangeStamp, 648, 10, false, user_name);
}

void CreaFrontespizio(SectionEnv& env, const FrontPageServices& services) {
    SectionTransaction tx(env);
    ReturnArchives& out = env.archives;
    // 1.
    out.PrepareDocument(FrontDocumentArchives());
    // 2.
    if (IsBlank(env.input.Text(30, 8)) || IsBlank(env.input.Text(46, 8))) {
        out.SetDate(A1, 286, 8, kDefaultPeriodStart);
        out.SetDate(A1, 302, 8, kDefaultPeriodEnd);
    } else {
        ApplyRule(env, A1, Date(30, 286));
        ApplyRule(env, A1, Date(46, 302));
    }
    // 3. to 10.
    tx.Apply(FrontIdentification());
    tx.Apply(FrontFirstBlock());
    tx.Apply(FrontSecondBlock());
    // Region sits between the second block and the codes, so its marks 62 and 217 fall between
    // theirs.
    Region(env, services);
    tx.Apply(FrontCodes());
    tx.Apply(FrontCodeDates());
    tx.Apply(FrontElevenFields());
    tx.Apply(FrontNumericFields());
    tx.Apply(FrontFlagged4004());
    // 11.
    RepeatedBlocksNew(tx, env);
    // 12. and 13.
    tx.Apply(FrontStatusCodesCompanies());
    tx.Apply(FrontStatusCodes());
    tx.Apply(SectionFlagsByModel());
    // 14. and 15.
    ImpostaStatoIniziale(env);
    FlagsFromField19(env);
    // 16.
    out.SetText(A88, 3684, 6, true, std::string("2019") + "01");
    out.SetText(A88, 3696, 6, true, std::string("2020") + "06");
    // 17.
    TimbroModifica(env, services.user_name);
    // 18.
    out.WriteDocument(env.rc.RecordingForced && env.rc.AreaForced);
    for (int a : FrontDocumentArchives()) out.ResetArea(a);
}

void AggiornaFrontespizio(SectionEnv& env, const FrontPageServices& services) {
    SectionTransaction tx(env);
    ReturnArchives& out = env.archives;
    // 1.
    out.PrepareDocument(FrontUpdateArchives());
    // Opens archive 1 at its force-data check-box before any group is applied.
    tx.Open(A1, kForcedPosition);
    // 2.
    tx.Apply(WithGuard(FrontFirstBlock(), NumberIs(NumberTest::Positive, 512, 6)));
    tx.Apply(WithGuard(FrontSecondBlock(), NumberIs(NumberTest::Positive, 662, 6)));
    // 3.
    if (NormX(env.input.Text(812, 1)) == "X") Region(env, services);
    // Unlike a new return, the two numeric fields now depend on the input flag at 1152.
    tx.Apply(WithGuard(FrontNumericFields(), Flagged(1152)));
    // 4.
    tx.Apply(FrontFlagged4004());
    // 5.
    for (int k = 0; k < kBlocks; ++k) {
        tx.Apply(FrontBlockHead(k));
        tx.Apply(FrontBlockTail(k));
    }
    // 6.
    if (NormX(env.input.Text(1240, 1)) == "X") {
        tx.Apply(FrontStatusCodesCompanies());
        tx.Apply(FrontStatusCodes());
    }
    // 7.
    TimbroModifica(env, services.user_name);
    out.WriteDocument(env.rc.RecordingForced && env.rc.AreaForced);
    // Only 1, 32 and 34 of the five prepared archives are reset; 88 and 100 are not.
    for (int a : {1, 32, 34}) out.ResetArea(a);
    out.DropImage(A1);
    // Cleared only after WriteDocument has read it.
    env.rc.AreaForced = false;
}

}  // namespace xfr::transfer
