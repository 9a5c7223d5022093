#pragma once
// Synthetic exports of a sample installation: the "760-ANA" (front page),
// "RF-QUA", "RF-ALTA", "RF-EROG" (section RF), "RG-ENTI" (section RG),
// "RE-ENTI", "RD-ENTI", "EC-SOC" and "EC-ENTI" (sections RE, RD and EC),
// "IC-SOC", "IC2-SOC", "IE-ENTI", "IR-PUBBL", "IS-QUA" and "IS-EXP" (IRAP),
// "ACP-SOC", "ACF-SOC", "ACP-ENTI", "ACF-ENTI" (AC), "RN-ACC", "RN-OPE" and
// "RX-QUA" files of a firm of N returns, as the accounting
// program would export them, with valid fiscal codes and a few records made
// to reach the control report's other statuses. Everything is derived from a
// seed, so one seed always gives the same bytes.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/catalogue_source.hpp"
#include "transfer/value_checks.hpp"

namespace xfr::tools::sample {

// The check characters of fiscal codes and their tests are the run's own
// (value_checks), so the sample's codes pass the run's identity check.
using transfer::IsValidVatNumber;
using transfer::VatCheckDigit;

using transfer::IsValidPersonalCode;
using transfer::PersonalCodeCheckChar;

// A small deterministic generator (splitmix64): the same seed gives the same
// sequence on every platform.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    // Uniform in [0, n); n > 0.
    std::uint32_t Below(std::uint32_t n);
    bool Chance(std::uint32_t percent) { return Below(100) < percent; }
    template <class T>
    const T& Pick(const std::vector<T>& v) {
        return v[Below(static_cast<std::uint32_t>(v.size()))];
    }

  private:
    std::uint64_t state_;
};

// One fixed-length input record, addressed like the record object addresses
// it: iPrg is twice the 0-based character offset.
class FixedRecord {
  public:
    explicit FixedRecord(std::size_t length) : text_(length, ' ') {}
    // Left-aligned text, cut to `length` characters.
    void Put(int iprg, int length, std::string_view text);
    // Right-aligned text (numbers), cut on the left to `length` characters.
    void PutRight(int iprg, int length, std::string_view text);
    const std::string& Text() const { return text_; }
    // The record as a line of its file: the record and CR LF.
    std::string Line() const { return text_ + "\r\n"; }

  private:
    std::string text_;
};

// One field of an input layout, as the catalogue source describes it.
struct LayoutField {
    int number = 0;
    int position = 0;  // iPrg
    int type = 0;      // 1 text, 2 numeric text
    int length = 0;
    int decimals = 0;
    std::string name;
    int bits = 3;  // 1 companies, 2 entities, 3 both
};

// The parts of the catalogue that the exports follow: the record lengths of
// layouts 801 and 806, the fields of 806, and the values of the return
// archives' list fields by (archive, field number).
struct ExportLayouts {
    std::size_t front_page_length = 0;  // layout 801
    std::size_t rg_length = 0;          // layout 806
    std::vector<LayoutField> rg_fields;
    std::size_t rf_length = 0;  // layout 802
    std::vector<LayoutField> rf_fields;
    std::size_t rf_alta_length = 0;  // layout 831
    std::size_t rf_erog_length = 0;  // layout 833
    std::map<std::pair<int, int>, std::vector<std::string>> lists;
    std::map<int, std::pair<std::size_t, std::vector<LayoutField>>> re_rd_ec;  // 807, 818, 812, 813
    std::map<int, std::size_t> lengths;              // record length of every input layout
    std::map<int, std::vector<LayoutField>> fields;  // fields of the IRAP layouts
};

struct ExportOptions {
    int returns = 20;
    std::uint64_t seed = 1;
    // The declaration types the returns go round, in this order (each 0 to
    // 5). A firm of one type shows what that type's search costs: type 0
    // takes the run's open search, types 1 to 5 the typed search.
    std::vector<int> types = {0, 1, 2, 3, 4, 5};
};

// What the exports hold, so that scripts and tests know what to expect.
struct ReturnPlan {
    std::string fiscal_code;   // 11 digits
    int declaration_type = 0;  // 0 to 5
    int subject = 0;           // 0 company, 1 entity
    // An entity whose front page has the public-administration IRAP mark:
    // its IRAP lines come in "IR-PUBBL" rather than "IE-ENTI".
    bool public_entity = false;
    std::string period_start, period_end;  // ddmmyyyy, blank for the default period
    bool has_rg = false;
    // Rows of "RF-ALTA" and "RF-EROG" (companies' returns only).
    int rf_alta_rows = 0;
    int rf_erog_rows = 0;
};

struct SampleExports {
    std::string front_page;               // the file "760-ANA"
    std::string rg;                       // the file "RG-ENTI"
    std::string rf;                       // the file "RF-QUA": one line per return
    std::string rf_alta;                  // the file "RF-ALTA"
    std::string rf_erog;                  // the file "RF-EROG"
    std::string re, rd, ec_soc, ec_enti;  // "RE-ENTI", "RD-ENTI", "EC-SOC", "EC-ENTI"
    // Further files by name ("ACP-SOC", ...).
    std::map<std::string, std::string> sections;
    std::vector<ReturnPlan> returns;
    // The extra records aimed at other report statuses, as "file: what".
    std::vector<std::string> special_records;
};

SampleExports MakeExports(const ExportLayouts& layouts, const ExportOptions& options);

// Sections RE, RD and EC: one line of "RE-ENTI", "RD-ENTI" and "EC-ENTI" per
// entity's return and of "EC-SOC" per company's return, a value in every
// field the rules read, and a few lines aimed at other outcomes.
void AddReRdEcExports(const ExportLayouts& layouts, const ExportOptions& options,
                      SampleExports& out);

// The IRAP files: "IC-SOC" and "IC2-SOC" per company, "IE-ENTI" per entity
// that is not a public administration, "IR-PUBBL" lines of both entity kinds
// per public entity, two or three "IS-QUA" rows and one "IS-EXP" line per
// return, a few negative amounts, and lines aimed at the IRAP statuses 9,
// 10, 11 and 12.
void AddIrapExports(const ExportLayouts& layouts, const ExportOptions& options, SampleExports& out);

// The layouts the exports follow, from the catalogue source (lengths 0 when
// a layout is missing).
ExportLayouts LayoutsOf(const archive::CatalogueSource& source);

}  // namespace xfr::tools::sample
