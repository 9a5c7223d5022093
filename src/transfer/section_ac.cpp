// Module: QUADROAC_.
#include "transfer/section_ac.hpp"

namespace xfr::transfer {

namespace {
constexpr int kProvinceCode = 404;  // of the AC row, 2 characters
constexpr int kProvinceName = 408;  // of the AC row, 28 characters
constexpr int kReturnNumber = 24;   // front page and AC row: 4 characters
constexpr int kRowTypePart = 32;    // AC row: 3 characters
constexpr int kRowNumber = 38;      // AC row: 4 characters
constexpr int kFiscalCode = 66;     // input: the AC row's fiscal code
constexpr int kForFiscalCode = 98;  // input: the AC-For row's fiscal code
constexpr int kRowFiscalCode = 78;  // AC row
constexpr int kKey2 = 2;

// Pads or cuts to exactly 16 characters so that key fields keep fixed widths: "ABC" becomes "ABC"
// plus 13 blanks.
std::string Left16(std::string text) {
    text.resize(16, ' ');
    return text;
}
}  // namespace

const Group& AcRowRules() {
    // Built once on first call. The Combo row writes list field 18.
    static const Group group{
        kAcRow,
        Always(),
        {Text(66, 16, 78), Text(98, 40, 110), Text(178, 4, 246), Text(186, 24, 256, 35),
         Combo(18, 234, 1, 326), Text(236, 3, 330), Text(242, 4, 336), Text(250, 5, 344),
         Text(260, 4, 354), Text(268, 4, 362), NumText(276, 8, 370), Text(292, 9, 386),
         Text(310, 2, 404)},
        {}};
    return group;
}

const Group& AcForNewRules() {
    static const Group group{kAcForRow,
                             Always(),
                             {Text(98, 16, 136), Text(130, 40, 168), Text(210, 18, 248),
                              ComboText(14, 246, 1, 284), NumText(248, 8, 286), Text(264, 4, 302),
                              Text(272, 28, 310), Text(328, 2, 366), Code(356, 3, 386)},
                             {}};
    return group;
}

const Group& AcForAmount() {
    static const Group group{kAcForRow, Always(), {Amount(332, 370)}, {}};
    return group;
}

bool CercaRigaAC(SectionEnv& env, const std::string& codiceFiscale, std::string& riga) {
    // The key is 23 characters: the return number from area 1, "081" and the padded fiscal code.
    // Area 1 must already hold the front page.
    const std::string key = env.archives.Text(1, kReturnNumber, 4) + "081" + Left16(codiceFiscale);
    if (!env.archives.ReadKey(kAcRow, kKey2, key)) return false;
    riga = env.archives.Text(kAcRow, kRowNumber, 4);
    return true;
}

bool CercaRigaACFor(SectionEnv& env, const std::string& codiceFiscale) {
    ReturnArchives& a = env.archives;
    // Built from the AC row now in area 81, so that row must have been read first. The key is 4 +
    // 3 + 4 + "082" + 16 = 30 characters.
    const std::string key = a.Text(kAcRow, kReturnNumber, 4) + a.Text(kAcRow, kRowTypePart, 3) +
                            a.Text(kAcRow, kRowNumber, 4) + "082" + Left16(codiceFiscale);
    return a.ReadKey(kAcForRow, kKey2, key);
}

void DatiRigaACFor(SectionEnv& env, const std::string& modo) {
    SectionTransaction tx(env);
    // Any mode other than "I" writes the amount only.
    if (modo == "I") tx.Apply(AcForNewRules());
    tx.Apply(AcForAmount());
}

void TrasfRigheAC(SectionEnv& env, int ownPosition, const RegionLookup& province) {
    ReturnArchives& a = env.archives;
    SectionTransaction tx(env);
    // Cleared so that a value left by an earlier section does not carry over.
    env.rc.AreaForced = false;
    std::string riga;
    // An AC row that is there already is never rewritten.
    if (!CercaRigaAC(env, env.input.Text(kFiscalCode, 16), riga)) {
        a.NewRow(kAcRow);
        tx.Apply(AcRowRules());
        // Read back from the target area after the rules wrote it from input 310.
        std::string code = a.Text(kAcRow, kProvinceCode, 2);
        const std::string name =
            DesProvincia(code, "", [&](const std::string&, const std::string& c) {
                // With no lookup function, the province name is written as an empty text.
                return province ? province(c) : std::string();
            });
        a.SetText(kAcRow, kProvinceName, 28, false, name);
        // False here means no force-data merge in the change test.
        if (a.Changed(kAcRow, false)) {
            a.Insert(kAcRow);
            SetSectionFlags(env, ownPosition, "TIPODICH");
        }
    }
    // Stamped whether or not a row was inserted.
    tx.Stamp();
    a.ResetArea(kAcRow);
}

void TrasfRigheACFor(SectionEnv& env, int ownPosition) {
    ReturnArchives& a = env.archives;
    SectionTransaction tx(env);
    env.rc.AreaForced = false;
    std::string riga;
    if (CercaRigaAC(env, env.input.Text(kFiscalCode, 16), riga)) {
        a.ResetArea(kAcRow);
        // The row number found by key 2 is set and read back by key 1, so area 81 holds the full
        // row that CercaRigaACFor builds its key from.
        a.SetRow(kAcRow, riga);
        a.ReadKey1(kAcRow);
        const bool found = CercaRigaACFor(env, env.input.Text(kForFiscalCode, 16));
        if (!found) a.NewRow(kAcForRow);
        DatiRigaACFor(env, found ? "A" : "I");
        if (a.Changed(kAcForRow, false)) {
            // The section flags are written before the AC-For row itself.
            SetSectionFlags(env, ownPosition, "TIPODICH");
            if (found) {
                a.Update(kAcForRow);
            } else {
                a.Insert(kAcForRow);
            }
        }
    } else {
        // No AC row yet: a new one, holding the fiscal code only, goes in
        // with its first AC-For row.
        a.NewRow(kAcRow);
        a.NewRow(kAcForRow);
        DatiRigaACFor(env, "I");
        if (a.Changed(kAcForRow, false)) {
            // The fiscal code is written only when the AC-For row has data, and the AC row is
            // inserted before the row that hangs under it.
            a.SetText(kAcRow, kRowFiscalCode, 16, false, env.input.Text(kFiscalCode, 16));
            a.Insert(kAcRow);
            SetSectionFlags(env, ownPosition, "TIPODICH");
            a.Insert(kAcForRow);
        }
    }
    tx.Stamp();
    a.ResetArea(kAcRow);
    a.ResetArea(kAcForRow);
}

}  // namespace xfr::transfer
