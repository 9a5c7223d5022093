// Synthetic exports of a sample firm: the 22 files of the transfer.
#include "tools/admin/sample_exports.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

namespace xfr::tools::sample {

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

std::string Digits(Rng& rng, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>('0' + rng.Below(10));
    return s;
}

std::string Number(long long value, int width = 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    return buf;
}

// ddmmyyyy
std::string Date(int day, int month, int year) {
    return Number(day, 2) + Number(month, 2) + Number(year, 4);
}

struct Place {
    const char* code;  // cadastral code of the town
    const char* town;
    const char* province;
    const char* postcode;
    const char* region;  // two-digit region code of the return's forms
    const char* phone_prefix;
};

const std::vector<Place> kPlaces = {
    {"H501", "ROMA", "RM", "00184", "08", "06"},
    {"F205", "MILANO", "MI", "20121", "10", "02"},
    {"L219", "TORINO", "TO", "10121", "13", "011"},
    {"F839", "NAPOLI", "NA", "80133", "05", "081"},
    {"A944", "BOLOGNA", "BO", "40121", "06", "051"},
    {"D612", "FIRENZE", "FI", "50122", "17", "055"},
    {"A662", "BARI", "BA", "70121", "14", "080"},
    {"G273", "PALERMO", "PA", "90133", "16", "091"},
    {"L736", "VENEZIA", "VE", "30121", "21", "041"},
    {"D969", "GENOVA", "GE", "16121", "09", "010"},
    {"G478", "PERUGIA", "PG", "06121", "19", "075"},
    {"L378", "TRENTO", "TN", "38122", "18", "0461"},
};

const std::vector<std::string> kStreets = {"VIA ROMA",     "VIA GARIBALDI", "CORSO ITALIA",
                                           "VIA MAZZINI",  "PIAZZA DUOMO",  "VIA VERDI",
                                           "VIALE EUROPA", "VIA DANTE"};
const std::vector<std::string> kSurnames = {"ROSSI",  "BIANCHI", "FERRARI", "RUSSO",   "ESPOSITO",
                                            "ROMANO", "COLOMBO", "RICCI",   "MARINO",  "GRECO",
                                            "BRUNO",  "GALLO",   "CONTI",   "DE LUCA", "COSTA"};
const std::vector<std::string> kMaleNames = {"MARIO",  "GIUSEPPE",  "LUCA", "MARCO",
                                             "ANDREA", "FRANCESCO", "PAOLO"};
const std::vector<std::string> kFemaleNames = {"ANNA",   "MARIA", "GIULIA", "LAURA",
                                               "CHIARA", "SARA",  "ELENA"};
const std::vector<std::string> kTrades = {"EDILIZIA",  "COSTRUZIONI", "TRASPORTI", "SERVIZI",
                                          "LOGISTICA", "ALIMENTARI",  "MECCANICA", "INFORMATICA",
                                          "TESSILE",   "AGRICOLA"};
const std::vector<std::string> kForms = {"SRL", "SPA", "SNC", "SAS", "SRLS"};
const std::vector<std::string> kEntityKinds = {"ASSOCIAZIONE", "FONDAZIONE", "CIRCOLO", "COMITATO",
                                               "ENTE"};
const std::vector<std::string> kEntityAims = {"CULTURALE", "SPORTIVA", "DEL VOLONTARIATO",
                                              "MUSICALE", "RICREATIVA"};
const std::vector<std::string> kEntityNames = {"SAN MARCO", "ARCOBALENO", "VALLE VERDE", "IL FARO",
                                               "LA QUERCIA"};
const std::vector<std::string> kActivities = {"412000", "494100", "620100", "561011",
                                              "931190", "949920", "900101", "471120"};
// Tax office codes (digits 8-10 of a VAT number).
const std::vector<std::string> kOffices = {"001", "015", "058", "063", "097", "100"};

// The generator's draws are made one statement or list element at a time:
// the operands of + and the arguments of a call are evaluated in an order
// the compiler chooses, and one seed must give the same bytes whatever
// compiler built the tool.

// The texts joined in the order of the list (its elements are evaluated in
// that order).
std::string Cat(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& part : parts) s += part;
    return s;
}

// A street and a house number.
std::string Street(Rng& rng) { return Cat({rng.Pick(kStreets), " ", Number(1 + rng.Below(200))}); }

// A day of the first 28 of a month, then the month, then the year (one of
// `years` from `first_year`).
std::string RandomDate(Rng& rng, int first_year, std::uint32_t years = 1) {
    const int day = 1 + static_cast<int>(rng.Below(28));
    const int month = 1 + static_cast<int>(rng.Below(12));
    const int year = first_year + (years > 1 ? static_cast<int>(rng.Below(years)) : 0);
    return Date(day, month, year);
}

// The letters of a name that a personal code takes: consonants, then vowels,
// then X, three of them; a first name with four or more consonants skips the
// second consonant.
std::string CodeLetters(const std::string& word, bool first_name) {
    std::string consonants, vowels;
    for (char c : word) {
        if (!IsUpper(c)) continue;
        (std::string("AEIOU").find(c) != std::string::npos ? vowels : consonants) += c;
    }
    if (first_name && consonants.size() >= 4) {
        return std::string{consonants[0], consonants[2], consonants[3]};
    }
    std::string s = consonants + vowels + "XXX";
    return s.substr(0, 3);
}

struct Person {
    std::string surname, name, code, birth_date;
    const Place* birth_place = nullptr;
    bool female = false;
};

Person MakePerson(Rng& rng) {
    Person p;
    p.female = rng.Chance(50);
    p.surname = rng.Pick(kSurnames);
    p.name = rng.Pick(p.female ? kFemaleNames : kMaleNames);
    p.birth_place = &kPlaces[rng.Below(static_cast<std::uint32_t>(kPlaces.size()))];
    int year = 1940 + static_cast<int>(rng.Below(60));
    int month = 1 + static_cast<int>(rng.Below(12));
    int day = 1 + static_cast<int>(rng.Below(28));
    p.birth_date = Date(day, month, year);
    std::string code = CodeLetters(p.surname, false) + CodeLetters(p.name, true) +
                       Number(year % 100, 2) + "ABCDEHLMPRST"[month - 1] +
                       Number(day + (p.female ? 40 : 0), 2) + p.birth_place->code;
    p.code = code + PersonalCodeCheckChar(code);
    return p;
}

// A VAT number (or numeric fiscal code) that `used` does not hold yet: a
// serial of seven digits, the tax office and the check digit. Entities'
// numeric fiscal codes start with 8 or 9.
std::string NewVatNumber(Rng& rng, bool entity, std::set<std::string>& used) {
    for (;;) {
        std::string serial = entity ? std::string(1, static_cast<char>('8' + rng.Below(2))) : "0";
        serial += Digits(rng, 6);
        std::string first10 = serial + rng.Pick(kOffices);
        std::string number = first10 + VatCheckDigit(first10);
        if (used.insert(number).second) return number;
    }
}

std::string Slug(const std::string& name) {
    std::string s;
    for (char c : name) {
        if (IsUpper(c)) s += static_cast<char>(c - 'A' + 'a');
    }
    return s.substr(0, 30);
}

std::string ListValue(const ExportLayouts& layouts, Rng& rng, int archive, int field,
                      const std::string& fallback) {
    auto it = layouts.lists.find({archive, field});
    if (it == layouts.lists.end() || it->second.empty()) return fallback;
    return rng.Pick(it->second);
}

// The common record head of every input file.
void PutHead(FixedRecord& r, const char* file_code, const std::string& fiscal_code,
             const std::string& start, const std::string& end, int declaration_type) {
    r.Put(0, 2, file_code);
    r.Put(6, 11, fiscal_code);
    r.Put(30, 8, start);
    r.Put(46, 8, end);
    r.Put(64, 1, Number(declaration_type));
}

// One person block of the front page: a block of 16 fields at input base b
// (the eleven-field group shares the first rows' layout).
void PutPersonBlock(FixedRecord& r, const ExportLayouts& layouts, Rng& rng, int b, int k) {
    Person p = MakePerson(rng);
    const Place& home = kPlaces[rng.Below(static_cast<std::uint32_t>(kPlaces.size()))];
    r.Put(b - 2, 1, "X");
    r.Put(b, 16, p.code);
    r.Put(b + 32, 38, p.surname);
    r.Put(b + 108, 20, p.name);
    r.Put(b + 148, 1, p.female ? "F" : "M");
    r.Put(b + 150, 8, p.birth_date);
    r.Put(b + 166, 4, p.birth_place->code);
    r.Put(b + 174, 28, p.birth_place->town);
    r.Put(b + 230, 2, p.birth_place->province);
    r.Put(b + 234, 1, ListValue(layouts, rng, 1, 114 + 21 * k, "1"));
    r.Put(b + 236, 4, home.code);
    r.Put(b + 244, 28, home.town);
    r.Put(b + 300, 2, home.province);
    r.Put(b + 304, 5, home.postcode);
    r.Put(b + 314, 30, Street(rng));
    r.Put(b + 374, 4, home.phone_prefix);
    r.PutRight(b + 382, 10, Digits(rng, 7));
}

// A front-page record of a new return: every group filled.
FixedRecord FrontPage(const ExportLayouts& layouts, const ReturnPlan& plan, Rng& rng) {
    FixedRecord r(layouts.front_page_length);
    PutHead(r, "01", plan.fiscal_code, plan.period_start, plan.period_end, plan.declaration_type);
    const bool entity = plan.subject == 1;
    r.Put(66, 1, Number(plan.subject));
    if (plan.public_entity) r.Put(68, 1, "X");
    r.Put(70, 12, rng.Pick(kActivities));
    if (!entity || rng.Chance(50)) r.Put(94, 11, entity ? "" : plan.fiscal_code);

    std::string name =
        entity
            ? Cat({rng.Pick(kEntityKinds), " ", rng.Pick(kEntityAims), " ", rng.Pick(kEntityNames)})
            : Cat({rng.Pick(kTrades), " ", rng.Pick(kSurnames), " ", rng.Pick(kForms)});
    r.Put(116, 60, name);
    const Place& seat = kPlaces[rng.Below(static_cast<std::uint32_t>(kPlaces.size()))];
    r.Put(356, 4, seat.phone_prefix);
    r.PutRight(364, 10, Digits(rng, 7));
    // The mail address keeps its lower-case letters.
    r.Put(412, 50, "info@" + Slug(name) + ".it");

    // Seat and fiscal domicile.
    for (int base : {512, 662}) {
        r.Put(base, 6, "010119");
        r.Put(base + 12, 4, seat.code);
        r.Put(base + 20, 28, seat.town);
        r.Put(base + 76, 2, seat.province);
        r.Put(base + 80, 5, seat.postcode);
        r.Put(base + 90, 30, Street(rng));
    }
    r.Put(812, 1, "X");
    r.Put(814, 2, seat.region);

    // Codes.
    r.Put(818, 1, ListValue(layouts, rng, 1, 227, "1"));
    r.Put(820, 1, ListValue(layouts, rng, 1, 25, "1"));
    r.PutRight(822, 2, ListValue(layouts, rng, 1, 63, "1"));
    r.Put(826, 1, ListValue(layouts, rng, 1, 64, "1"));
    r.Put(828, 1, ListValue(layouts, rng, 1, 65, "1"));
    r.Put(852, 1, ListValue(layouts, rng, 1, 67, "1"));
    r.Put(854, 1, ListValue(layouts, rng, 1, 70, "1"));
    r.Put(856, 1, ListValue(layouts, rng, 1, 71, "1"));
    r.PutRight(858, 2, ListValue(layouts, rng, 1, 72, "1"));
    r.Put(862, 1, rng.Chance(30) ? "X" : "");
    r.Put(864, 8, Date(1, 1, 2019));
    r.Put(880, 8, Date(31, 12, 2019));
    r.Put(896, 1, rng.Chance(30) ? "X" : "");

    // The legal representative.
    Person rep = MakePerson(rng);
    r.Put(898, 16, rep.code);
    r.Put(930, 38, rep.surname);
    r.Put(1006, 20, rep.name);
    r.Put(1046, 1, ListValue(layouts, rng, 1, 84, "1"));
    r.Put(1048, 8, rep.birth_date);
    r.Put(1064, 4, rep.birth_place->code);
    r.Put(1072, 28, rep.birth_place->town);
    r.Put(1128, 2, rep.birth_place->province);
    r.PutRight(1132, 2, ListValue(layouts, rng, 1, 89, "1"));
    r.Put(1136, 8, Date(1, 1, 2015 + static_cast<int>(rng.Below(5))));
    r.Put(1152, 1, "X");
    r.Put(1154, 4, seat.phone_prefix);
    r.PutRight(1162, 10, Digits(rng, 7));
    if (rng.Chance(25)) {
        r.Put(1204, 1, "X");
        r.Put(1206, 8, Date(1, 1, 2019));
        r.Put(1222, 8, Date(31, 12, 2019));
        r.Put(1238, 1, "X");
    }
    r.Put(1240, 1, "X");
    r.Put(1242, 1, ListValue(layouts, rng, 88, 19, "1"));
    r.Put(1244, 1, ListValue(layouts, rng, 88, 22, "1"));
    r.Put(1246, 1, ListValue(layouts, rng, 88, 13, "1"));

    // One to three further persons (partners, members of the board).
    const int persons = 1 + static_cast<int>(rng.Below(3));
    for (int k = 0; k < persons; ++k) PutPersonBlock(r, layouts, rng, 1250 + 404 * k, k);
    return r;
}

std::string Amount(Rng& rng, int decimals) {
    if (decimals == 3) {
        return Cat({Number(rng.Below(100)), ".", Number(rng.Below(1000), 3)});
    }
    static const std::uint32_t kScale[] = {1000, 20000, 500000};
    return Number(rng.Below(kScale[rng.Below(3)]));
}

// An RG-ENTI record: every group present, about two amounts in three filled.
FixedRecord RgRecord(const ExportLayouts& layouts, const ReturnPlan& plan, Rng& rng,
                     int declaration_type) {
    FixedRecord r(layouts.rg_length);
    PutHead(r, "06", plan.fiscal_code, plan.period_start, plan.period_end, declaration_type);
    const Place& place = kPlaces[rng.Below(static_cast<std::uint32_t>(kPlaces.size()))];
    const std::map<std::string, std::string> texts = {
        {"A044_62", "ATTIVITA' DI " + rng.Pick(kEntityAims)},
        {"A044_50", rng.Pick(kActivities)},
        {"A044_218", place.code},
        {"A044_226", place.town},
        {"A044_292", place.province},
        {"A044_158", Street(rng)},
        {"A044_282", place.postcode},
    };
    // Codes of list fields of archive 44, by input field name.
    const std::map<std::string, int> codes = {{"A044_154", 13}, {"A044_344", 22}, {"A044_508", 33}};
    for (const LayoutField& f : layouts.rg_fields) {
        if (f.number <= 8 || f.name.rfind("NON_USATO", 0) == 0) continue;
        if (f.name.rfind("PRES_", 0) == 0) {
            r.Put(f.position, 1, "X");
        } else if (auto t = texts.find(f.name); t != texts.end()) {
            r.Put(f.position, f.length, t->second);
        } else if (auto c = codes.find(f.name); c != codes.end()) {
            r.PutRight(f.position, f.length, ListValue(layouts, rng, 44, c->second, "1"));
        } else if (f.type == 2 && f.length >= 12) {
            if (rng.Chance(65)) r.PutRight(f.position, f.length, Amount(rng, f.decimals));
        } else if (f.type == 2) {
            r.PutRight(f.position, f.length, Number(rng.Below(10)));
        } else if (f.length == 1) {
            r.Put(f.position, 1, rng.Chance(30) ? "X" : "");
        }
    }
    return r;
}

// An RF-QUA record: a value in every field of the subject type's return
// (amounts, texts, codes, list values, presence flags); the fields that
// apply only to the other subject type and the skip mark (column 6465) stay
// blank, so that nothing is dropped by the value filter.
FixedRecord RfRecord(const ExportLayouts& layouts, const ReturnPlan& plan, Rng& rng) {
    FixedRecord r(layouts.rf_length);
    PutHead(r, "02", plan.fiscal_code, plan.period_start, plan.period_end, plan.declaration_type);
    const Place& place = kPlaces[rng.Below(static_cast<std::uint32_t>(kPlaces.size()))];
    const std::map<std::string, std::string> texts = {
        {"A072_62", "ATTIVITA' DI " + rng.Pick(kTrades)},
        {"A072_50", rng.Pick(kActivities)},
        {"A072_218", place.code},
        {"A072_226", place.town},
        {"A072_292", place.province},
        {"A072_158", Street(rng)},
        {"A072_282", place.postcode},
    };
    // Codes of list fields, by input field name: (archive, field).
    const std::map<std::string, std::pair<int, int>> codes = {{"A072_154", {72, 13}},
                                                              {"A039_3800", {39, 281}}};
    const int own_bit = plan.subject == 1 ? 2 : 1;
    for (const LayoutField& f : layouts.rf_fields) {
        if (f.number == 9) {
            r.Put(f.position, 1, Number(plan.subject));
            continue;
        }
        if (f.number <= 8 || f.name.rfind("NON_USATO", 0) == 0 || f.name == "SALTA_RF") continue;
        if ((f.bits & own_bit) == 0) continue;
        if (f.name.rfind("PRES_", 0) == 0) {
            r.Put(f.position, 1, "X");
        } else if (auto t = texts.find(f.name); t != texts.end()) {
            r.Put(f.position, f.length, t->second);
        } else if (auto c = codes.find(f.name); c != codes.end()) {
            r.PutRight(f.position, f.length,
                       ListValue(layouts, rng, c->second.first, c->second.second, "1"));
        } else if (f.type == 2 && f.length >= 12) {
            r.PutRight(f.position, f.length, Amount(rng, f.decimals));
        } else if (f.length == 1) {
            r.Put(f.position, 1, rng.Chance(50) ? "X" : "");
        } else if (f.type == 2 || f.length <= 3) {
            // small numbers: integers, two-digit codes, numeric texts
            r.PutRight(f.position, f.length, Number(1 + rng.Below(f.length == 1 ? 9 : 20)));
        } else {
            r.Put(f.position, f.length, rng.Pick(kPlaces).code);
        }
    }
    return r;
}

// An RF-ALTA line: two pairs of a date and an amount.
FixedRecord RfAltaRecord(const ExportLayouts& layouts, const ReturnPlan& plan, Rng& rng) {
    FixedRecord r(layouts.rf_alta_length);
    PutHead(r, "31", plan.fiscal_code, plan.period_start, plan.period_end, plan.declaration_type);
    r.Put(66, 8, RandomDate(rng, 2015, 5));
    r.PutRight(82, 12, Amount(rng, 0));
    if (rng.Chance(50)) {
        r.Put(106, 8, RandomDate(rng, 2019));
        r.PutRight(122, 12, Amount(rng, 0));
    }
    return r;
}

// An RF-EROG line: the receiving body's fiscal code and the amount given.
FixedRecord RfErogRecord(const ExportLayouts& layouts, const ReturnPlan& plan, Rng& rng,
                         std::set<std::string>& used) {
    FixedRecord r(layouts.rf_erog_length);
    PutHead(r, "33", plan.fiscal_code, plan.period_start, plan.period_end, plan.declaration_type);
    r.Put(66, 11, NewVatNumber(rng, true, used));
    r.PutRight(88, 12, Amount(rng, 0));
    return r;
}

}  // namespace

std::uint64_t Rng::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint32_t Rng::Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }

void FixedRecord::Put(int iprg, int length, std::string_view text) {
    const std::size_t at = static_cast<std::size_t>(iprg / 2);
    if (at >= text_.size() || length <= 0) return;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), text_.size() - at);
    for (std::size_t i = 0; i < n; ++i) text_[at + i] = i < text.size() ? text[i] : ' ';
}

void FixedRecord::PutRight(int iprg, int length, std::string_view text) {
    if (length <= 0) return;
    const std::size_t len = static_cast<std::size_t>(length);
    if (text.size() > len) text = text.substr(text.size() - len);
    Put(iprg, length, std::string(len - text.size(), ' ') + std::string(text));
}

void AddAcRnRxExports(const ExportLayouts& layouts, SampleExports& out, Rng& rng,
                      std::set<std::string>& used);

SampleExports MakeExports(const ExportLayouts& layouts, const ExportOptions& options) {
    SampleExports out;
    Rng rng(options.seed);
    std::set<std::string> used;
    const int n = std::max(options.returns, 1);

    // The firm: two returns in five are entities' returns; the declaration
    // types go round the chosen ones (0 to 5 by default); one in ten has a
    // tax period other than the calendar year and the fourth has none (the
    // run's default period).
    const std::vector<int> types = options.types.empty() ? ExportOptions{}.types : options.types;
    for (int i = 0; i < n; ++i) {
        ReturnPlan p;
        p.subject = (i % 5 == 1 || i % 5 == 3) ? 1 : 0;
        p.declaration_type = types[static_cast<std::size_t>(i) % types.size()];
        p.fiscal_code = NewVatNumber(rng, p.subject == 1, used);
        if (i == 3) {
            // blank period: the run puts 1 January to 31 December 2019
        } else if (i % 10 == 7) {
            p.period_start = Date(1, 7, 2019);
            p.period_end = Date(30, 6, 2020);
        } else {
            p.period_start = Date(1, 1, 2019);
            p.period_end = Date(31, 12, 2019);
        }
        p.has_rg = p.subject == 1;
        // One entity in two is a public administration (the fourth return
        // is the first).
        p.public_entity = p.subject == 1 && i % 10 == 3;
        if (p.subject == 0) {
            // several rows for some returns, none for others
            p.rf_alta_rows = static_cast<int>(i % 4);
            p.rf_erog_rows = static_cast<int>((i + 1) % 3);
        }
        out.returns.push_back(p);
    }

    std::string& ana = out.front_page;
    std::string& rg = out.rg;
    for (const ReturnPlan& p : out.returns) {
        ana += FrontPage(layouts, p, rng).Line();
        if (p.has_rg) rg += RgRecord(layouts, p, rng, p.declaration_type).Line();
        out.rf += RfRecord(layouts, p, rng).Line();
        for (int k = 0; k < p.rf_alta_rows; ++k)
            out.rf_alta += RfAltaRecord(layouts, p, rng).Line();
        for (int k = 0; k < p.rf_erog_rows; ++k)
            out.rf_erog += RfErogRecord(layouts, p, rng, used).Line();
    }

    // Records aimed at the report's other statuses.
    auto note = [&](const std::string& what) { out.special_records.push_back(what); };
    {
        // A record without identity is passed over without a report line.
        ReturnPlan blank = out.returns[0];
        blank.fiscal_code.clear();
        ana += FrontPage(layouts, blank, rng).Line();
        note("760-ANA: blank fiscal code (skipped, no report line)");
    }
    {
        // A sole trader's personal fiscal code: only its first 11 characters
        // fit the column, so the identity is not valid.
        ReturnPlan person = out.returns[0];
        person.fiscal_code = MakePerson(rng).code.substr(0, 11);
        ana += FrontPage(layouts, person, rng).Line();
        note("760-ANA: personal fiscal code cut to 11 characters (Codice fiscale errato)");
    }
    {
        ReturnPlan bad_type = out.returns[0];
        bad_type.fiscal_code = NewVatNumber(rng, false, used);
        bad_type.declaration_type = 7;
        ana += FrontPage(layouts, bad_type, rng).Line();
        note("760-ANA: declaration type 7 (refused declaration type)");
    }
    {
        // The first return again, with its update flags: found and updated.
        ana += FrontPage(layouts, out.returns[0], rng).Line();
        note("760-ANA: the first return again (existing return updated)");
    }
    {
        ReturnPlan unknown = out.returns[0];
        unknown.subject = 1;
        unknown.fiscal_code = NewVatNumber(rng, true, used);
        unknown.declaration_type = 1;
        rg += RgRecord(layouts, unknown, rng, 1).Line();
        note("RG-ENTI: fiscal code without a return (return not found)");
    }
    // A company's return reached by an entities' section.
    auto company = std::find_if(out.returns.begin(), out.returns.end(),
                                [](const ReturnPlan& p) { return p.subject == 0; });
    if (company != out.returns.end()) {
        rg += RgRecord(layouts, *company, rng, company->declaration_type).Line();
        note("RG-ENTI: a company's return (other subject type)");
    }
    // An entity's return named with another declaration type.
    auto typed = std::find_if(out.returns.begin(), out.returns.end(), [](const ReturnPlan& p) {
        return p.subject == 1 && p.declaration_type >= 1;
    });
    if (typed != out.returns.end()) {
        rg += RgRecord(layouts, *typed, rng, typed->declaration_type % 5 + 1).Line();
        note("RG-ENTI: an entity's return under another declaration type");
    }
    // Section RF: a value the return's subject type does not allow (status
    // 15), the skip mark on a company's return (archive 280 only) and on an
    // entity's (dropped: status 15), an entity's model on a company's return
    // (status 6), ACE rows of an entity's return (status 6).
    auto entity = std::find_if(out.returns.begin(), out.returns.end(),
                               [](const ReturnPlan& p) { return p.subject == 1; });
    if (company != out.returns.end()) {
        FixedRecord r = RfRecord(layouts, *company, rng);
        for (const LayoutField& f : layouts.rf_fields) {
            if (f.bits == 2 && f.type == 2 && f.length >= 12) {
                r.PutRight(f.position, f.length, "1234");
                break;
            }
        }
        out.rf += r.Line();
        note("RF-QUA: a company's return with an entities' amount (values not congruent)");
        FixedRecord skip = RfRecord(layouts, *company, rng);
        skip.Put(12928, 1, "X");
        out.rf += skip.Line();
        note("RF-QUA: a company's return with the skip mark (archive 280 only)");
        FixedRecord model = RfRecord(layouts, *company, rng);
        model.Put(66, 1, "1");
        out.rf += model.Line();
        note("RF-QUA: a company's return named as an entity's (other subject type)");
    }
    if (entity != out.returns.end()) {
        FixedRecord skip = RfRecord(layouts, *entity, rng);
        skip.Put(12928, 1, "X");
        out.rf += skip.Line();
        note("RF-QUA: an entity's return with the companies' skip mark (values not congruent)");
        out.rf_alta += RfAltaRecord(layouts, *entity, rng).Line();
        note("RF-ALTA: an entity's return (other subject type)");
    }
    AddReRdEcExports(layouts, options, out);
    AddIrapExports(layouts, options, out);
    AddAcRnRxExports(layouts, out, rng, used);
    // The end-of-file mark some exporting programs leave; the run accepts it.
    rg += '\x1A';
    return out;
}

ExportLayouts LayoutsOf(const archive::CatalogueSource& source) {
    ExportLayouts l;
    for (const auto& c : source.catalogues) {
        for (const auto& t : c.tables) {
            if (t.number == 801) l.front_page_length = static_cast<std::size_t>(t.record_length);
            if (t.number == 806) {
                l.rg_length = static_cast<std::size_t>(t.record_length);
                for (const auto& f : t.fields) {
                    l.rg_fields.push_back(
                        {f.number, f.position, f.type % 100, f.length, f.decimals, f.name, f.bits});
                }
            }
            if (t.number == 802) {
                l.rf_length = static_cast<std::size_t>(t.record_length);
                for (const auto& f : t.fields) {
                    l.rf_fields.push_back(
                        {f.number, f.position, f.type % 100, f.length, f.decimals, f.name, f.bits});
                }
            }
            if (t.number == 807 || t.number == 818 || t.number == 812 || t.number == 813) {
                auto& [length, fields] = l.re_rd_ec[t.number];
                length = static_cast<std::size_t>(t.record_length);
                for (const auto& f : t.fields)
                    fields.push_back(
                        {f.number, f.position, f.type % 100, f.length, f.decimals, f.name, f.bits});
            }
            l.lengths[t.number] = static_cast<std::size_t>(t.record_length);
            if (t.number == 803 || t.number == 804 || t.number == 808 || t.number == 830 ||
                t.number == 832 || t.number == 835) {
                auto& fields = l.fields[t.number];
                for (const auto& f : t.fields)
                    fields.push_back(
                        {f.number, f.position, f.type % 100, f.length, f.decimals, f.name, f.bits});
            }
            if (t.number == 831) l.rf_alta_length = static_cast<std::size_t>(t.record_length);
            if (t.number == 833) l.rf_erog_length = static_cast<std::size_t>(t.record_length);
        }
        for (const auto& combo : c.combos) {
            std::vector<std::string> values;
            for (const auto& v : combo.values) {
                if (!v.empty()) values.push_back(v);
            }
            l.lists[{combo.table, combo.field}] = values;
        }
    }
    return l;
}

// ---- Sections RE, RD and EC -------------------------------------------------

namespace {

// A line of one of the files of sections RE, RD and EC: every field the rules
// read holds a value (presence flags and checks "X", texts of their kind,
// numbers and amounts); `zeros` writes every amount as 0 instead.
FixedRecord ReRdEcRecord(const ExportLayouts& layouts, int file, const char* code,
                         const ReturnPlan& plan, Rng& rng, bool flags = true, bool zeros = false) {
    const auto& [length, fields] = layouts.re_rd_ec.at(file);
    FixedRecord r(length);
    PutHead(r, code, plan.fiscal_code, plan.period_start, plan.period_end, plan.declaration_type);
    const Place& place = kPlaces[rng.Below(static_cast<std::uint32_t>(kPlaces.size()))];
    const std::map<std::string, std::string> texts = {
        {"A015_54", "ATTIVITA' DI " + rng.Pick(kEntityAims)},
        {"A015_42", rng.Pick(kActivities)},
        {"A015_146", place.code},
        {"A015_154", place.town},
        {"A015_210", place.province},
        {"A015_214", Street(rng)},
        {"A015_274", place.postcode},
        {"A110_1768", "ATTIVITA' DI " + rng.Pick(kEntityAims)},
        {"A110_1756", rng.Pick(kActivities)},
    };
    for (const LayoutField& f : fields) {
        if (f.number <= 8 || f.name.rfind("NON_USATO", 0) == 0) continue;
        if (f.name.rfind("PRES_", 0) == 0) {
            r.Put(f.position, 1, flags ? "X" : "");
        } else if (auto t = texts.find(f.name); t != texts.end()) {
            r.Put(f.position, f.length, t->second);
        } else if (f.name == "A015_284") {
            r.PutRight(f.position, f.length, ListValue(layouts, rng, 15, 15, "1"));
        } else if (f.type == 2 && f.length >= 12) {
            r.PutRight(f.position, f.length,
                       zeros ? std::string(static_cast<std::size_t>(f.length), '0')
                             : Cat({Number(1 + rng.Below(500000)),
                                    f.decimals == 3 ? "." + Number(rng.Below(1000), 3) : ""}));
        } else if (f.type == 2) {
            r.PutRight(f.position, f.length, Number(1 + rng.Below(9)));
        } else if (f.length == 1) {
            r.Put(f.position, 1, zeros ? "" : "X");
        }
    }
    return r;
}

}  // namespace

void AddReRdEcExports(const ExportLayouts& layouts, const ExportOptions& options,
                      SampleExports& out) {
    for (int file : {807, 818, 812, 813})
        if (!layouts.re_rd_ec.count(file)) return;
    Rng rng(options.seed * 7919 + 18);
    for (const ReturnPlan& p : out.returns) {
        if (p.subject == 1) {
            out.re += ReRdEcRecord(layouts, 807, "07", p, rng).Line();
            out.rd += ReRdEcRecord(layouts, 818, "18", p, rng).Line();
            out.ec_enti += ReRdEcRecord(layouts, 813, "13", p, rng).Line();
        } else {
            out.ec_soc += ReRdEcRecord(layouts, 812, "12", p, rng).Line();
        }
    }
    auto note = [&](const std::string& what) { out.special_records.push_back(what); };
    auto company = std::find_if(out.returns.begin(), out.returns.end(),
                                [](const ReturnPlan& p) { return p.subject == 0; });
    auto entity = std::find_if(out.returns.begin(), out.returns.end(),
                               [](const ReturnPlan& p) { return p.subject == 1; });
    if (company != out.returns.end()) {
        out.re += ReRdEcRecord(layouts, 807, "07", *company, rng).Line();
        note("RE-ENTI: a company's return (other subject type)");
        out.ec_enti += ReRdEcRecord(layouts, 813, "13", *company, rng).Line();
        note("EC-ENTI: a company's return (other subject type)");
        out.ec_soc += ReRdEcRecord(layouts, 812, "12", *company, rng).Line();
        note(
            "EC-SOC: the first company's return again (the EC record exists: the amounts "
            "written only on a new record are kept)");
    }
    if (entity != out.returns.end()) {
        out.ec_soc += ReRdEcRecord(layouts, 812, "12", *entity, rng).Line();
        note("EC-SOC: an entity's return (other subject type)");
        out.re += ReRdEcRecord(layouts, 807, "07", *entity, rng, false).Line();
        note(
            "RE-ENTI: the first entity's return again without presence flags (identity and "
            "address kept)");
        out.rd += ReRdEcRecord(layouts, 818, "18", *entity, rng, false).Line();
        note("RD-ENTI: the first entity's return again without presence flags (identity kept)");
        out.ec_enti += ReRdEcRecord(layouts, 813, "13", *entity, rng, true, true).Line();
        note(
            "EC-ENTI: the first entity's return again with every amount 0 and no checks "
            "(filled indicator 0)");
    }
}

// ---- Section AC, advance payments, non-operating schedule, RX --------------

namespace {

std::size_t LengthOf(const ExportLayouts& layouts, int layout) {
    const auto it = layouts.lengths.find(layout);
    return it == layouts.lengths.end() ? 0 : it->second;
}

std::string Amount15(Rng& rng) {
    return Cat({Number(rng.Below(500000)), ".", Number(rng.Below(100), 2)});
}

// An AC row of a supplier `cf` ("ACP-SOC" / "ACP-ENTI").
FixedRecord AcpRecord(const ExportLayouts& layouts, const ReturnPlan& p, Rng& rng,
                      const std::string& cf, int layout) {
    FixedRecord r(LengthOf(layouts, layout));
    const Place& place = kPlaces[rng.Below(static_cast<std::uint32_t>(kPlaces.size()))];
    PutHead(r, layout == 814 ? "14" : "16", p.fiscal_code, p.period_start, p.period_end,
            p.declaration_type);
    r.Put(66, 16, cf);
    r.Put(98, 40, Cat({rng.Pick(kSurnames), " ", rng.Pick(kTrades), " ", rng.Pick(kForms)}));
    r.Put(178, 4, place.code);
    r.Put(186, 24, place.town);
    r.Put(234, 1, Number(1 + rng.Below(2)));
    r.Put(236, 3, Number(rng.Below(1000), 3));
    r.Put(242, 4, Number(2000 + rng.Below(20)));
    r.Put(250, 5, place.postcode);
    r.Put(260, 4, Number(rng.Below(10000), 4));
    r.Put(268, 4, Number(rng.Below(10000), 4));
    r.Put(276, 8, RandomDate(rng, 2019));
    r.Put(292, 9, Number(rng.Below(1000000000), 9));
    r.Put(310, 2, place.province);
    return r;
}

// An AC-For row `for_cf` under the AC row `cf` ("ACF-SOC" / "ACF-ENTI").
FixedRecord AcfRecord(const ExportLayouts& layouts, const ReturnPlan& p, Rng& rng,
                      const std::string& cf, const std::string& for_cf, int layout) {
    FixedRecord r(LengthOf(layouts, layout));
    const Place& place = kPlaces[rng.Below(static_cast<std::uint32_t>(kPlaces.size()))];
    PutHead(r, layout == 815 ? "15" : "17", p.fiscal_code, p.period_start, p.period_end,
            p.declaration_type);
    r.Put(66, 16, cf);
    r.Put(98, 16, for_cf);
    r.Put(130, 40, Cat({rng.Pick(kSurnames), " ", rng.Pick(kMaleNames)}));
    r.Put(210, 18, rng.Pick(kStreets));
    r.Put(246, 1, Number(1 + rng.Below(2)));
    r.Put(248, 8, RandomDate(rng, 2019));
    r.Put(264, 4, place.code);
    r.Put(272, 28, place.town);
    r.Put(328, 2, place.province);
    r.PutRight(332, 12, Number(100 + rng.Below(100000)));
    r.Put(356, 3, Number(1 + rng.Below(99)));
    return r;
}

// An RN-ACC record: every 12- and 15-character amount the transfer reads.
FixedRecord AccontiRecord(const ExportLayouts& layouts, const ReturnPlan& p, Rng& rng, int i) {
    FixedRecord r(LengthOf(layouts, 823));
    PutHead(r, "23", p.fiscal_code, p.period_start, p.period_end, p.declaration_type);
    // Groups P and S both on, but for one return in five each.
    r.Put(66, 1, i % 5 == 2 ? "X" : "");
    r.Put(68, 1, i % 5 == 4 ? "X" : "");
    for (int src : {130, 154, 178, 202, 286, 310, 334, 358, 442, 526, 610, 694, 778, 802})
        r.PutRight(src, 12, Number(1 + rng.Below(90000)));
    for (int src : {70, 100, 226, 256, 382, 412, 466, 496, 550, 580, 634, 664, 718, 748})
        r.PutRight(src, 15, Amount15(rng));
    return r;
}

// An RN-OPE record of situation code `code`: the three blocks filled.
FixedRecord NonOperativeRecord(const ExportLayouts& layouts, const ReturnPlan& p, Rng& rng,
                               int code) {
    FixedRecord r(LengthOf(layouts, 827));
    PutHead(r, "27", p.fiscal_code, p.period_start, p.period_end, p.declaration_type);
    r.Put(66, 1, Number(p.subject));
    r.Put(68, 1, Number(code));
    for (int block : {70, 292, 514}) {
        r.PutRight(block, 3, Number(1 + rng.Below(12)));
        for (int k = 0; k < 9; ++k) {
            const std::string v = Number(rng.Below(50000));
            r.PutRight(block + 6 + 24 * k, 12, rng.Chance(20) ? "-" + v : v);
        }
    }
    for (int src : {736, 760, 784, 808, 832, 856, 880})
        r.PutRight(src, 12, Number(rng.Below(20000)));
    return r;
}

FixedRecord RxRecord(const ExportLayouts& layouts, const ReturnPlan& p) {
    FixedRecord r(LengthOf(layouts, 834));
    PutHead(r, "34", p.fiscal_code, p.period_start, p.period_end, p.declaration_type);
    r.Put(66, 1, "X");
    return r;
}

}  // namespace

// The exports "ACP-SOC", "ACF-SOC", "ACP-ENTI", "ACF-ENTI", "RN-ACC", "RN-OPE"
// and "RX-QUA": two or three AC rows per return and an AC-For row under each
// of some of them, one AC-For row whose AC row is not exported; one advance-
// payment, one non-operating (situation codes 0 to 3 in turn) and one RX
// record per return.
void AddAcRnRxExports(const ExportLayouts& layouts, SampleExports& out, Rng& rng,
                      std::set<std::string>& used) {
    if (LengthOf(layouts, 814) == 0) return;
    std::string& acp_soc = out.sections["ACP-SOC"];
    std::string& acf_soc = out.sections["ACF-SOC"];
    std::string& acp_enti = out.sections["ACP-ENTI"];
    std::string& acf_enti = out.sections["ACF-ENTI"];
    std::string& acc = out.sections["RN-ACC"];
    std::string& ope = out.sections["RN-OPE"];
    std::string& rx = out.sections["RX-QUA"];
    int i = 0;
    for (const ReturnPlan& p : out.returns) {
        const bool entity = p.subject == 1;
        const int acp = entity ? 816 : 814, acf = entity ? 817 : 815;
        std::string& acp_file = entity ? acp_enti : acp_soc;
        std::string& acf_file = entity ? acf_enti : acf_soc;
        const int rows = 2 + i % 2;
        std::vector<std::string> cfs;
        for (int k = 0; k < rows; ++k) {
            cfs.push_back(k % 2 ? MakePerson(rng).code : NewVatNumber(rng, false, used));
            acp_file += AcpRecord(layouts, p, rng, cfs.back(), acp).Line();
        }
        for (int k = 0; k < rows; ++k) {
            acf_file += AcfRecord(layouts, p, rng, cfs[static_cast<std::size_t>(k)],
                                  NewVatNumber(rng, false, used), acf)
                            .Line();
        }
        // An AC-For row whose AC row is not exported: the row is made with it.
        const std::string missing = NewVatNumber(rng, false, used);
        const std::string missing_for = NewVatNumber(rng, false, used);
        acf_file += AcfRecord(layouts, p, rng, missing, missing_for, acf).Line();
        acc += AccontiRecord(layouts, p, rng, i).Line();
        ope += NonOperativeRecord(layouts, p, rng, i % 4).Line();
        rx += RxRecord(layouts, p).Line();
        ++i;
    }
}

// ---- IRAP: sections IC, IE, IR and IS ---------------------------------------

namespace {

constexpr int kIc = 803, kIc2 = 804, kIe = 808, kIr = 830, kIs = 832, kIsExp = 835;

// The record code of a layout's lines (columns 1-2): the layout less 800.
std::string CodeOf(int layout) { return Number(layout - 800, 2); }

// A line of "IC-SOC", "IC2-SOC", "IE-ENTI" or "IS-EXP": a value in every
// field the rules read (12-character amounts in whole euros, 15-character
// ones with three decimals, 6-character ones small, checks "X" or blank in
// turn); the fields numbered in `negative` get a negative amount.
FixedRecord IrapRecord(const ExportLayouts& layouts, int layout, const ReturnPlan& p, Rng& rng,
                       const std::set<int>& negative = {}) {
    FixedRecord r(LengthOf(layouts, layout));
    PutHead(r, CodeOf(layout).c_str(), p.fiscal_code, p.period_start, p.period_end,
            p.declaration_type);
    for (const LayoutField& f : layouts.fields.at(layout)) {
        if (f.number <= 8 || f.name.rfind("NON_USATO", 0) == 0) continue;
        if (f.type == 2 && f.length >= 12) {
            std::string v = Number(1 + rng.Below(f.length >= 15 ? 90000 : 400000));
            if (f.decimals == 3) v += "." + Number(rng.Below(1000), 3);
            r.PutRight(f.position, f.length, negative.count(f.number) ? "-" + v : v);
        } else if (f.type == 2) {
            r.PutRight(f.position, f.length, Number(1 + rng.Below(999)));
        } else if (f.length == 1) {
            r.Put(f.position, 1, rng.Chance(50) ? "X" : "");
        }
    }
    return r;
}

// An "IR-PUBBL" line of entity kind `kind` ("0", "1", or a wrong one) for
// the official `officer` (blank for kind 0): region, a six-character text,
// the four-character rate and the row's amounts.
FixedRecord IrRecord(const ExportLayouts& layouts, const ReturnPlan& p, Rng& rng,
                     const std::string& kind, const std::string& officer) {
    FixedRecord r(LengthOf(layouts, kIr));
    PutHead(r, CodeOf(kIr).c_str(), p.fiscal_code, p.period_start, p.period_end,
            p.declaration_type);
    r.Put(66, 1, kind);
    r.Put(68, 16, officer);
    r.Put(100, 2, rng.Pick(kPlaces).region);
    r.Put(104, 6, Digits(rng, 6));
    r.Put(116, 4, Cat({Number(rng.Below(10)), ".", Number(rng.Below(100), 2)}));
    for (int src = 124; src <= 316; src += 24) r.PutRight(src, 12, Number(1 + rng.Below(300000)));
    return r;
}

// An "IS-QUA" row: a fiscal code and its amount.
FixedRecord IsRecord(const ExportLayouts& layouts, const ReturnPlan& p, Rng& rng) {
    FixedRecord r(LengthOf(layouts, kIs));
    PutHead(r, CodeOf(kIs).c_str(), p.fiscal_code, p.period_start, p.period_end,
            p.declaration_type);
    r.Put(66, 16, MakePerson(rng).code);
    r.PutRight(98, 12, Number(1 + rng.Below(200000)));
    return r;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (IsUpper(c)) c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

void AddIrapExports(const ExportLayouts& layouts, const ExportOptions& options,
                    SampleExports& out) {
    for (int layout : {kIc, kIc2, kIe, kIr, kIs, kIsExp})
        if (!layouts.fields.count(layout) || LengthOf(layouts, layout) == 0) return;
    Rng rng(options.seed * 7919 + 19);
    std::string& ic = out.sections["IC-SOC"];
    std::string& ic2 = out.sections["IC2-SOC"];
    std::string& ie = out.sections["IE-ENTI"];
    std::string& ir = out.sections["IR-PUBBL"];
    std::string& is = out.sections["IS-QUA"];
    std::string& is_exp = out.sections["IS-EXP"];
    int companies = 0, entities = 0;
    for (std::size_t i = 0; i < out.returns.size(); ++i) {
        const ReturnPlan& p = out.returns[i];
        if (p.subject == 0) {
            // Every third company a negative amount of each of the fields
            // whose sign is checked first and last (status 22, twice).
            const bool negative = companies++ % 3 == 0;
            ic +=
                IrapRecord(layouts, kIc, p, rng, negative ? std::set<int>{9, 20} : std::set<int>{})
                    .Line();
            ic2 += IrapRecord(layouts, kIc2, p, rng).Line();
        } else if (p.public_entity) {
            // Two rows of kind 0; three rows of kind 1 under two officials,
            // the first one named twice, in upper and lower case.
            const std::string first = MakePerson(rng).code, second = MakePerson(rng).code;
            ir += IrRecord(layouts, p, rng, "0", "").Line();
            ir += IrRecord(layouts, p, rng, "0", "").Line();
            ir += IrRecord(layouts, p, rng, "1", first).Line();
            ir += IrRecord(layouts, p, rng, "1", second).Line();
            ir += IrRecord(layouts, p, rng, "1", Lower(first)).Line();
        } else {
            const bool negative = entities++ % 2 == 0;
            ie += IrapRecord(layouts, kIe, p, rng, negative ? std::set<int>{13} : std::set<int>{})
                      .Line();
        }
        for (std::size_t k = 0; k < 2 + i % 2; ++k) is += IsRecord(layouts, p, rng).Line();
        is_exp += IrapRecord(layouts, kIsExp, p, rng).Line();
    }

    auto note = [&](const std::string& what) { out.special_records.push_back(what); };
    auto find = [&](auto pred) {
        return std::find_if(out.returns.begin(), out.returns.end(), pred);
    };
    const auto pub = find([](const ReturnPlan& p) { return p.public_entity; });
    const auto entity =
        find([](const ReturnPlan& p) { return p.subject == 1 && !p.public_entity; });
    if (pub != out.returns.end()) {
        ir += IrRecord(layouts, *pub, rng, "1", "").Line();
        note("IR-PUBBL: an officer's line without the official's fiscal code (status 9)");
        ir += IrRecord(layouts, *pub, rng, "2", "").Line();
        note("IR-PUBBL: entity kind 2 (status 12)");
        ie += IrapRecord(layouts, kIe, *pub, rng).Line();
        note("IE-ENTI: a public administration's return (status 11)");
    }
    if (entity != out.returns.end()) {
        ir += IrRecord(layouts, *entity, rng, "0", "").Line();
        note("IR-PUBBL: an entity's return without the public-administration mark (status 10)");
    }
}

}  // namespace xfr::tools::sample
