#include "services/pdf_report.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include "platform/codepage.hpp"

namespace xfr::services {
namespace {

namespace fs = std::filesystem;

// Message texts of the report by status (index = status); nullptr: no line.
constexpr std::array<const char*, 30> kStatusTexts = {
    nullptr,
    "",
    "Altro utente attivo",
    "Codice fiscale errato",
    "Dichiarazione chiusa",
    "Dichiarazione inesistente in archivio Redditi SC/ENC",
    "Tipo modello incongruente",
    "E' necessario eseguire la conversione",
    "Nome file sequenziali con estensione",
    "Manca codice fiscale funzionario",
    "Assente barr. modello IRAP Enti pubblici nel front.",
    "Presente barr. modello IRAP Enti pubblici nel front.",
    "Tipo Ente valore errato inserire 0 o 1",
    "Tipo dichiarazione non ammesso",
    "Tipo dichiarazione incongruente",
    "Recuperati valori non congruenti con Tipo Redditi",
    nullptr,
    "Quadro RF bloccato",
    "Quadro RG bloccato",
    "Quadro IRAP bloccato",
    "Quadro RE bloccato",
    "Dati gia' recuperati da Calcolo Imposte",
    "Campo '",
    "Errore in scrittura archivi: dati non registrati",
    "Nessun numero libero: dichiarazione non creata",
    nullptr,
    "Periodo d'imposta errato",
    "Campo '",    // & description & "' non valido."
    "Importo '",  // & file and columns & "' non numerico: " & text
    "File ",      // & name & " rifiutato: lunghezza record errata"
};

constexpr int kNegativeStatus = 22;
constexpr int kBadDateStatus = 27;
constexpr int kNotNumericStatus = 28;
constexpr int kFileRefusedStatus = 29;
constexpr std::string_view kBadDateEnd = "' non valido";
constexpr std::string_view kFileRefusedEnd = " rifiutato: lunghezza record errata";

// Section names in the order the report's section table lists them.
constexpr std::array<const char*, 18> kSectionNames = {
    "Frontespizio",     "Quadro RD",         "RE/Dati x ISA",  "RF/Dati x ISA", "RG/Dati x ISA",
    "Quadro IC1/IE",    "Quadro IC2",        "Quadro AC",      "Quadro AC-For", "Ex quadro EC",
    "Quadro IR EP",     "Acconti IRES/IRAP", "Soc. no op.",    "ACE-Conf.",     "Erog. liberali",
    "Quadro IS Sez. X", "Quadro RX",         "Quadro IS I/II",
};

// Places of the bars of a body line: before each column and at the end.
constexpr std::array<std::size_t, 11> kBars = {0, 7, 18, 29, 31, 33, 51, 53, 71, 73, 129};

constexpr std::string_view kTitleStart = " RECUPERO DEI DATI DA CONTABILITA'/PAGHE";
constexpr std::string_view kRuleStart = "+------+----------+----------+-+-+";

std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// ---------------------------------------------------------------- geometry

constexpr double kPageW = kA4LongSide;
constexpr double kPageH = kA4ShortSide;
constexpr const char* kFontFamily = "DejaVu Sans Mono";
// Nominal size: 130 characters of DejaVu Sans Mono (0.602 em) take 744 pt.
constexpr double kFontSize = 9.5;
constexpr double kLineHeight = 11.4;
constexpr double kTop = 30.0;
constexpr double kHeaderGap = 4.0;
constexpr double kBodyBottom = kPageH - 34.0;
constexpr double kFooterBaseline = kPageH - 18.0;
constexpr double kSideMargin = 30.0;

// The cairo calls the writer makes. Cairo and what it stands on (pixman,
// fontconfig, freetype, the X client libraries) are loaded when the first PDF
// is written, not when the program starts: most runs print nothing, and the
// dynamic loader's work for them was a tenth of a short run's CPU time.
struct Cairo {
// clang-format off
#define XFR_CAIRO_CALLS(X)                                                                 \
    X(create) X(destroy) X(select_font_face) X(set_font_size) X(set_source_rgb) X(move_to) \
    X(line_to) X(show_text) X(text_extents) X(font_extents) X(rectangle) X(fill)           \
    X(set_line_width) X(stroke) X(show_page) X(pdf_surface_create_for_stream)              \
    X(pdf_surface_set_metadata) X(surface_finish) X(surface_status) X(surface_destroy)     \
    X(status_to_string)
// clang-format on
#define XFR_CAIRO_MEMBER(name) decltype(&::cairo_##name) name = nullptr;
    XFR_CAIRO_CALLS(XFR_CAIRO_MEMBER)
#undef XFR_CAIRO_MEMBER
};

// The library's calls, looked up once for the process (the library stays
// loaded: cairo keeps its font caches for the process's life); nullptr with
// `why` set when it cannot be loaded.
const Cairo* LoadCairo(std::string* why) {
    struct Loaded {
        Cairo calls;
        std::string error;  // empty when loaded
    };
    static const Loaded loaded = [] {
        Loaded l;
        // Already in the process when the program was linked with it.
        void* lib = ::dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* e = ::dlerror();
            l.error = e != nullptr ? e : "libcairo.so.2";
            return l;
        }
#define XFR_CAIRO_LOOKUP(name)                                                                    \
    if (l.error.empty()) {                                                                        \
        l.calls.name = reinterpret_cast<decltype(&::cairo_##name)>(::dlsym(lib, "cairo_" #name)); \
        if (l.calls.name == nullptr) l.error = "cairo_" #name;                                    \
    }
        XFR_CAIRO_CALLS(XFR_CAIRO_LOOKUP)
#undef XFR_CAIRO_LOOKUP
        return l;
    }();
#undef XFR_CAIRO_CALLS
    if (!loaded.error.empty()) {
        *why = loaded.error;
        return nullptr;
    }
    return &loaded.calls;
}

// Cairo objects with their destroy functions.
struct SurfaceDeleter {
    const Cairo* c;
    void operator()(cairo_surface_t* s) const { c->surface_destroy(s); }
};
struct ContextDeleter {
    const Cairo* c;
    void operator()(cairo_t* cr) const { c->destroy(cr); }
};

// Output of the PDF surface: a file whose write errors are kept.
struct FileSink {
    std::FILE* file = nullptr;
    int error = 0;
};

cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<FileSink*>(closure);
    if (sink->error != 0) return CAIRO_STATUS_WRITE_ERROR;
    errno = 0;
    if (std::fwrite(data, 1, length, sink->file) != length) {
        sink->error = errno != 0 ? errno : EIO;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// The program's error number for a system error.
int ErrorNumber(int err) {
    switch (err) {
        case EEXIST:
        case ELOOP:
            return 58;
        case ENOENT:
        case ENOTDIR:
            return 76;
        case EACCES:
        case EPERM:
        case EROFS:
            return 70;
        case ENOSPC:
        case EDQUOT:
            return 61;
        default:
            return 75;
    }
}

PdfError WriteError(const fs::path& pdf, int err) {
    return PdfError{ErrorNumber(err), "Impossibile scrivere il file " +
                                          platform::Utf8ToCp1252(pdf.string()) + " (" +
                                          std::generic_category().message(err) + ")"};
}

// Report text (Windows-1252) for cairo: controls become blanks, then UTF-8.
std::string Printable(std::string_view cp1252) {
    std::string s(cp1252);
    for (char& c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 ||
            u == 0x9D) {
            c = ' ';
        }
    }
    return platform::Cp1252ToUtf8(s);
}

class PageWriter {
  public:
    PageWriter(const Cairo& c, cairo_t* cr) : c_(c), cr_(cr) {}

    void Font(double size, bool bold = false) {
        c_.select_font_face(cr_, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                            bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        c_.set_font_size(cr_, size);
    }

    void Color(double r, double g, double b) { c_.set_source_rgb(cr_, r, g, b); }

    void Text(double x, double y, std::string_view cp1252) {
        std::string utf8 = Printable(cp1252);
        c_.move_to(cr_, x, y);
        c_.show_text(cr_, utf8.c_str());
    }

    double Width(std::string_view cp1252) {
        std::string utf8 = Printable(cp1252);
        cairo_text_extents_t ext;
        c_.text_extents(cr_, utf8.c_str(), &ext);
        return ext.x_advance;
    }

    void TextRight(double right, double y, std::string_view cp1252) {
        Text(right - Width(cp1252), y, cp1252);
    }

    void Rect(double x, double y, double w, double h) {
        c_.rectangle(cr_, x, y, w, h);
        c_.fill(cr_);
    }

    void Line(double x0, double y0, double x1, double y1, double width = 0.5) {
        c_.set_line_width(cr_, width);
        c_.move_to(cr_, x0, y0);
        c_.line_to(cr_, x1, y1);
        c_.stroke(cr_);
    }

    cairo_t* cr() { return cr_; }

  private:
    const Cairo& c_;
    cairo_t* cr_;
};

// Lines of the body, with lines wider than the report cut into pieces.
std::vector<std::string> BodyPieces(const std::vector<std::string>& lines, std::size_t first) {
    std::vector<std::string> out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (l.size() <= kReportLineWidth) {
            out.emplace_back(l);
            continue;
        }
        for (std::size_t at = 0; at < l.size(); at += kReportLineWidth) {
            out.emplace_back(l.substr(at, kReportLineWidth));
        }
    }
    return out;
}

void Footer(PageWriter& w, const PdfReportOptions& opt, std::size_t page, std::size_t pages) {
    w.Color(0.4, 0.4, 0.4);
    w.Line(kSideMargin, kFooterBaseline - 10, kPageW - kSideMargin, kFooterBaseline - 10);
    w.Font(7.5);
    w.Color(0, 0, 0);
    w.Text(kSideMargin, kFooterBaseline, opt.source_name);
    w.TextRight(kPageW - kSideMargin, kFooterBaseline,
                "Pagina " + std::to_string(page) + " di " + std::to_string(pages));
}

// The date and time of the header's title line ("DATA: ... ORA: ..."), or "".
std::string RunStamp(const std::vector<std::string>& lines, std::size_t header) {
    if (header == 0) return {};
    std::size_t at = lines[0].find("DATA: ");
    return at == std::string::npos ? std::string() : Trim(std::string_view(lines[0]).substr(at));
}

void SummaryPage(PageWriter& w, const ReportSummary& s, const std::vector<std::string>& lines,
                 std::size_t header, const PdfReportOptions& opt) {
    const double green[3] = {0.20, 0.60, 0.30};
    const double red[3] = {0.80, 0.25, 0.20};
    const double orange[3] = {0.90, 0.60, 0.10};
    const double grey[3] = {0.55, 0.55, 0.55};

    double y = 48;
    w.Color(0, 0, 0);
    w.Font(14, true);
    std::string title = "RIEPILOGO DEL RECUPERO DATI";
    if (!opt.year.empty()) title += " - REDDITI SC/ENC " + opt.year;
    w.Text(kSideMargin, y, title);
    std::string stamp = RunStamp(lines, header);
    w.Font(9);
    if (!stamp.empty()) w.TextRight(kPageW - kSideMargin, y, stamp);
    y += 24;
    w.Font(10, true);
    std::string totals = "Record trasferiti: " + std::to_string(s.transferred) +
                         "     Record non trasferiti: " + std::to_string(s.refused) +
                         "     Valori negativi segnalati: " + std::to_string(s.negatives);
    if (s.unrecognised > 0) {
        totals += "     Righe non riconosciute: " + std::to_string(s.unrecognised);
    }
    w.Text(kSideMargin, y, totals);
    y += 8;
    w.Color(0.4, 0.4, 0.4);
    w.Line(kSideMargin, y, kPageW - kSideMargin, y);

    const double row_h = 14.0;
    const double table_top = y + 30;
    const std::size_t capacity =
        static_cast<std::size_t>((kBodyBottom - 24 - table_top) / row_h);  // rows per table

    // Left: by status.
    {
        const double x0 = kSideMargin;
        const double count_right = x0 + 300;
        const double bar_x = count_right + 10;
        const double bar_max = 120;
        w.Color(0, 0, 0);
        w.Font(10, true);
        w.Text(x0, table_top - 12, "Per esito");
        w.Font(7.5);
        std::vector<ReportSummary::StatusRow> rows = s.by_status;
        if (rows.size() > capacity && capacity > 0) {
            ReportSummary::StatusRow rest{-1, "Altri esiti", 0};
            for (std::size_t i = capacity - 1; i < rows.size(); ++i) rest.count += rows[i].count;
            rows.resize(capacity - 1);
            rows.push_back(rest);
        }
        int max = 1;
        for (const auto& r : rows) max = std::max(max, r.count);
        double ry = table_top + 6;
        if (rows.empty()) {
            w.Text(x0, ry, "Nessuna riga di esito nel resoconto.");
        }
        for (const auto& r : rows) {
            w.Color(0, 0, 0);
            std::string code = r.status > 0 ? std::to_string(r.status) : "";
            w.TextRight(x0 + 12, ry, code);
            std::string label = r.label.size() > 52 ? r.label.substr(0, 52) : r.label;
            w.Text(x0 + 18, ry, label);
            w.TextRight(count_right, ry, std::to_string(r.count));
            const double* c = r.status == 1                 ? green
                              : r.status == kNegativeStatus ? orange
                              : r.status >= 2               ? red
                                                            : grey;
            w.Color(c[0], c[1], c[2]);
            w.Rect(bar_x, ry - 7, bar_max * r.count / max, 8);
            ry += row_h;
        }
    }

    // Right: by section, transferred and refused side by side in one bar.
    {
        const double x0 = kSideMargin + 470;
        const double bar_x = x0 + 190;
        const double bar_max = kPageW - kSideMargin - bar_x;
        w.Color(0, 0, 0);
        w.Font(10, true);
        w.Text(x0, table_top - 12, "Per quadro");
        w.Font(7.5);
        w.TextRight(x0 + 140, table_top - 12, "trasf.");
        w.TextRight(x0 + 180, table_top - 12, "non tr.");
        std::vector<ReportSummary::SectionRow> rows = s.by_section;
        if (rows.size() > capacity && capacity > 0) {
            ReportSummary::SectionRow rest{"Altri quadri", 0, 0};
            for (std::size_t i = capacity - 1; i < rows.size(); ++i) {
                rest.transferred += rows[i].transferred;
                rest.refused += rows[i].refused;
            }
            rows.resize(capacity - 1);
            rows.push_back(rest);
        }
        int max = 1;
        for (const auto& r : rows) max = std::max(max, r.transferred + r.refused);
        double ry = table_top + 6;
        if (rows.empty()) {
            w.Text(x0, ry, "Nessun record nel resoconto.");
        }
        for (const auto& r : rows) {
            w.Color(0, 0, 0);
            w.Text(x0, ry, r.name.empty() ? "(righe dei file)" : r.name);
            w.TextRight(x0 + 140, ry, std::to_string(r.transferred));
            w.TextRight(x0 + 180, ry, std::to_string(r.refused));
            double wt = bar_max * r.transferred / max;
            double wr = bar_max * r.refused / max;
            w.Color(green[0], green[1], green[2]);
            w.Rect(bar_x, ry - 7, wt, 8);
            w.Color(red[0], red[1], red[2]);
            w.Rect(bar_x + wt, ry - 7, wr, 8);
            ry += row_h;
        }
        // Legend.
        double ly = ry + 10;
        w.Color(green[0], green[1], green[2]);
        w.Rect(x0, ly - 7, 8, 8);
        w.Color(0, 0, 0);
        w.Text(x0 + 12, ly, "trasferiti");
        w.Color(red[0], red[1], red[2]);
        w.Rect(x0 + 80, ly - 7, 8, 8);
        w.Color(0, 0, 0);
        w.Text(x0 + 92, ly, "non trasferiti");
        w.Color(orange[0], orange[1], orange[2]);
        w.Rect(x0 + 180, ly - 7, 8, 8);
        w.Color(0, 0, 0);
        w.Text(x0 + 192, ly, "valori negativi");
    }
}

}  // namespace

std::vector<std::string> SplitReportLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t nl = bytes.find('\n', at);
        std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        std::string_view line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    if (!lines.empty() && lines.back() == "\x1A") lines.pop_back();
    return lines;
}

std::size_t CountHeaderLines(const std::vector<std::string>& lines) {
    if (lines.size() < kReportHeaderLines) return 0;
    if (!lines[0].starts_with(kTitleStart)) return 0;
    if (!lines[3].starts_with(kRuleStart) || !lines[5].starts_with(kRuleStart)) return 0;
    return kReportHeaderLines;
}

const char* ReportStatusText(int status) {
    if (status < 0 || static_cast<std::size_t>(status) >= kStatusTexts.size()) return nullptr;
    return kStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<ReportEntry> ParseReportLine(std::string_view line) {
    if (line.size() < kReportLineWidth) return std::nullopt;
    for (std::size_t b : kBars) {
        if (line[b] != '|') return std::nullopt;
    }
    // The number column: a blank, four digits or "----", a blank.
    if (line[1] != ' ' || line[6] != ' ') return std::nullopt;
    std::string_view number = line.substr(2, 4);
    bool digits =
        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits && number != "----") return std::nullopt;
    ReportEntry e;
    e.number = std::string(number);
    e.section = Trim(line.substr(54, 17));
    e.message = Trim(line.substr(74, kReportLineWidth - 1 - 74));
    if (line[72] == 'X') {
        e.status = 1;
        return e;
    }
    if (e.message.starts_with(kStatusTexts[kNegativeStatus])) {
        e.status =
            e.message.find(kBadDateEnd) != std::string::npos ? kBadDateStatus : kNegativeStatus;
        return e;
    }
    if (e.message.starts_with(kStatusTexts[kNotNumericStatus])) {
        e.status = kNotNumericStatus;
        return e;
    }
    if (e.message.starts_with(kStatusTexts[kFileRefusedStatus]) &&
        e.message.find(kFileRefusedEnd) != std::string::npos) {
        e.status = kFileRefusedStatus;
        return e;
    }
    for (int s = 2; s < static_cast<int>(kStatusTexts.size()); ++s) {
        if (s == kNegativeStatus || s >= kBadDateStatus) continue;  // lines with a variable text
        const char* text = kStatusTexts[static_cast<std::size_t>(s)];
        if (text != nullptr && e.message == text) {
            e.status = s;
            break;
        }
    }
    return e;
}

ReportSummary SummarizeReport(const std::vector<std::string>& lines) {
    ReportSummary s;
    std::map<int, int> by_status;
    std::vector<ReportSummary::SectionRow> known(kSectionNames.size());
    for (std::size_t i = 0; i < kSectionNames.size(); ++i) known[i].name = kSectionNames[i];
    std::vector<ReportSummary::SectionRow> others;

    for (std::size_t i = CountHeaderLines(lines); i < lines.size(); ++i) {
        std::optional<ReportEntry> e = ParseReportLine(lines[i]);
        if (!e) continue;
        ++by_status[e->status];
        if (e->status == 0) {
            ++s.unrecognised;
            continue;
        }
        if (e->status == kNegativeStatus) {
            ++s.negatives;
            continue;
        }
        // Lines about a field or a file, not records.
        if (e->status == kBadDateStatus || e->status == kNotNumericStatus) {
            ++s.field_warnings;
            continue;
        }
        bool ok = e->status == 1;
        (ok ? s.transferred : s.refused)++;
        auto named = std::find_if(known.begin(), known.end(),
                                  [&](const auto& r) { return r.name == e->section; });
        ReportSummary::SectionRow* row = nullptr;
        if (named != known.end()) {
            row = &*named;
        } else {
            auto other = std::find_if(others.begin(), others.end(),
                                      [&](const auto& r) { return r.name == e->section; });
            if (other == others.end()) {
                others.push_back({e->section, 0, 0});
                other = others.end() - 1;
            }
            row = &*other;
        }
        (ok ? row->transferred : row->refused)++;
    }

    for (const auto& [status, count] : by_status) {
        if (status == 0) continue;
        std::string label = status == 1                   ? "Trasferito"
                            : status == kNegativeStatus   ? "Campo negativo (segnalazione)"
                            : status == kBadDateStatus    ? "Data non valida (non trasferita)"
                            : status == kNotNumericStatus ? "Importo non numerico (segnalazione)"
                            : status == kFileRefusedStatus
                                ? "File rifiutato: lunghezza record errata"
                                : kStatusTexts[status];
        s.by_status.push_back({status, label, count});
    }
    if (s.unrecognised > 0) s.by_status.push_back({0, "Esito non riconosciuto", s.unrecognised});
    for (auto& r : known) {
        if (r.transferred + r.refused > 0) s.by_section.push_back(r);
    }
    s.by_section.insert(s.by_section.end(), others.begin(), others.end());
    return s;
}

std::size_t BodyLinesPerPage(std::size_t header_lines) {
    double room = kBodyBottom - kTop - (header_lines > 0 ? kHeaderGap : 0.0);
    auto total = static_cast<std::size_t>(room / kLineHeight);
    return total > header_lines + 1 ? total - header_lines : 1;
}

std::optional<PdfError> WriteReportPdf(const std::vector<std::string>& lines, const fs::path& pdf,
                                       const PdfReportOptions& options) {
    const std::size_t header = CountHeaderLines(lines);
    const std::vector<std::string> body = BodyPieces(lines, header);
    const std::size_t per_page = BodyLinesPerPage(header);
    const std::size_t report_pages =
        std::max<std::size_t>(1, (body.size() + per_page - 1) / per_page);
    const std::size_t pages = report_pages + 1;  // and the summary
    const ReportSummary summary = SummarizeReport(lines);

    // 48: the program's error of a library that cannot be loaded.
    std::string why;
    const Cairo* loaded = LoadCairo(&why);
    if (loaded == nullptr) {
        return PdfError{48, "Impossibile caricare la libreria del PDF (" + why + ")"};
    }
    const Cairo& c = *loaded;

    FileSink sink;
    errno = 0;
    // The PDF is a new file that only its user can read: the temporary
    // folder may be shared, and a name there that already exists (a file or a
    // link planted by someone else) is never written through.
    int fd = ::open(pdf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return WriteError(pdf, errno != 0 ? errno : EIO);
    sink.file = ::fdopen(fd, "wb");
    if (sink.file == nullptr) {
        int err = errno;
        ::close(fd);
        std::error_code ec;
        fs::remove(pdf, ec);
        return WriteError(pdf, err != 0 ? err : EIO);
    }

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        c.pdf_surface_create_for_stream(WriteToSink, &sink, kPageW, kPageH), SurfaceDeleter{&c});
    c.pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE,
                               Printable(options.title).c_str());
    c.pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "xfr760");
    std::unique_ptr<cairo_t, ContextDeleter> cr(c.create(surface.get()), ContextDeleter{&c});
    PageWriter w(c, cr.get());

    // The font size that fits a full line between the side margins; a
    // substitute font that is wider than the nominal one is made smaller.
    w.Font(kFontSize);
    double size = kFontSize;
    double line_w = w.Width(std::string(kReportLineWidth, 'M'));
    double room = kPageW - 2 * kSideMargin;
    if (line_w > room) size = kFontSize * room / line_w;
    w.Font(size);
    line_w = std::min(line_w, room);
    const double left = (kPageW - line_w) / 2;
    cairo_font_extents_t fe;
    c.font_extents(cr.get(), &fe);

    for (std::size_t page = 0; page < report_pages; ++page) {
        w.Font(size);
        w.Color(0, 0, 0);
        double y = kTop + fe.ascent;
        for (std::size_t i = 0; i < header; ++i, y += kLineHeight) w.Text(left, y, lines[i]);
        if (header > 0) y += kHeaderGap;
        std::size_t from = page * per_page;
        std::size_t to = std::min(body.size(), from + per_page);
        for (std::size_t i = from; i < to; ++i, y += kLineHeight) w.Text(left, y, body[i]);
        Footer(w, options, page + 1, pages);
        c.show_page(cr.get());
    }
    SummaryPage(w, summary, lines, header, options);
    Footer(w, options, pages, pages);
    c.show_page(cr.get());

    cr.reset();
    c.surface_finish(surface.get());
    cairo_status_t status = c.surface_status(surface.get());
    surface.reset();
    errno = 0;
    bool closed = std::fclose(sink.file) == 0;
    int close_error = errno;
    std::optional<PdfError> error;
    if (sink.error != 0) {
        error = WriteError(pdf, sink.error);
    } else if (!closed) {
        error = WriteError(pdf, close_error != 0 ? close_error : EIO);
    } else if (status != CAIRO_STATUS_SUCCESS) {
        error = PdfError{
            75, std::string("Errore nella creazione del PDF (") + c.status_to_string(status) + ")"};
    }
    if (error) {
        std::error_code ec;
        fs::remove(pdf, ec);
    }
    return error;
}

}  // namespace xfr::services
