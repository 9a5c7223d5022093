// Module: MESSAGE_.
#include "run/control_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/codepage.hpp"
#include "platform/message_box.hpp"
#include "platform/number_images.hpp"
#include "run/run_state.hpp"
#include "run/startup.hpp"
#include "services/pdf_report.hpp"

namespace xfr::run {
namespace {

struct SectionEntry {
    std::string_view code;
    std::string_view name;
};

constexpr std::array<SectionEntry, 18> kSections = {{
    {"A", "Frontespizio"},
    {"D", "Quadro RD"},
    {"E", "RE/Dati x ISA"},
    {"F", "RF/Dati x ISA"},
    {"G", "RG/Dati x ISA"},
    {"Q", "Quadro IC1/IE"},
    {"Q2", "Quadro IC2"},
    {"C1", "Quadro AC"},
    {"C2", "Quadro AC-For"},
    {"EC", "Ex quadro EC"},
    {"IR", "Quadro IR EP"},
    {"N", "Acconti IRES/IRAP"},
    {"OP", "Soc. no op."},
    {"F2", "ACE-Conf."},
    {"F3", "Erog. liberali"},
    {"IS", "Quadro IS Sez. X"},
    {"RX", "Quadro RX"},
    {"EX", "Quadro IS I/II"},
}};

constexpr std::string_view kTitle = " RECUPERO DEI DATI DA CONTABILITA'/PAGHE";
constexpr std::string_view kLegend1 =
    " * = DATI RECUPERATI  X = RECUPERO DATI ESEGUITO  Z = SIMULAZIONE  M = TIPO MODELLO "
    "(S = SOCIETA'; E = ENTI)                      ";
constexpr std::string_view kLegend2 =
    " T = TIPO DICHIARAZIONE (O =ORDINARIA; C =CORRETTIVA NEI TERMINI; I =INTEGRATIVA; "
    "R =RETTIFICATIVA; A =INTEGRATIVA ART.2 C.8)     ";
constexpr std::string_view kRule =
    "+------+----------+----------+-+-+-----------------+-+-----------------+-+"
    "-------------------------------------------------------+";
constexpr std::string_view kTitles =
    "|SC/ENC| INI. ES. | FIN. ES. |T|Z|CODICE FISCALE   |M|*                |X|"
    "MANCATO RECUPERO: QUADRI NON INSERITI/NON AGGIORNATI   |";

constexpr std::string_view kDateMask = "##/##/####";

std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// The text padded with blanks or cut to `width`.
std::string Fit(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, std::min(s.size(), width)));
    out.resize(width, ' ');
    return out;
}

std::string TwoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string DateColumn(std::string_view date) {
    if (platform::CSNull(date) != 0) return std::string(kDateMask.size(), ' ');
    return FormatByMask(date, kDateMask);
}

char TypeColumn(int type_code) {
    switch (type_code) {
        case 1:
            return 'O';
        case 2:
            return 'C';
        case 3:
            return 'I';
        case 4:
            return 'R';
        case 5:
            return 'A';
        default:
            return ' ';
    }
}

std::string NumberText(int number) { return std::to_string(number); }

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

}  // namespace

const char* ReportStatusMessage(int status) {
    // One table of texts serves the report's writer and its reader (the PDF).
    if (status < 1 || status > kReportLastStatus) return nullptr;
    return services::ReportStatusText(status);
}

bool ReportHidesNumber(int status) {
    return status == kReportBadFiscalCode || status == kReportNoReturn ||
           status == kReportConversion || status == kReportFileExtension ||
           status == kReportBadPeriod || status == kReportFileRefused;
}

std::string SectionName(std::string_view code) {
    std::string trimmed = Trim(code);
    for (const auto& s : kSections) {
        if (s.code == trimmed) return std::string(s.name);
    }
    return trimmed;
}

std::string FormatByMask(std::string_view text, std::string_view mask) {
    std::size_t start = text.find_first_not_of(' ');
    text = start == std::string_view::npos ? std::string_view{} : text.substr(start);
    std::string out(mask);
    std::size_t left = text.size();  // characters of the text not yet placed
    for (std::size_t i = out.size(); i-- > 0;) {
        if (left == 0) {
            out[i] = ' ';
        } else if (out[i] == '#') {
            out[i] = text[--left];
        }
    }
    return out;
}

std::vector<std::string> ReportHeaderLines(const std::tm& now) {
    std::string first = Fit(kTitle, 102);
    first += "DATA: " + TwoDigits(now.tm_mday) + "/" + TwoDigits(now.tm_mon + 1) + "/" +
             std::to_string(now.tm_year + 1900);
    first += " ORA: " + TwoDigits(now.tm_hour) + ":" + TwoDigits(now.tm_min);
    return {first,
            std::string(kLegend1),
            std::string(kLegend2),
            std::string(kRule),
            std::string(kTitles),
            std::string(kRule)};
}

std::string ReportBodyLine(std::string_view number, int status, std::string_view section_code,
                           std::string_view identity, std::string_view subject_text,
                           const ReportRecord& record, std::string_view description) {
    const char* message = ReportStatusMessage(status);
    if (message == nullptr) return {};

    std::string number_text = "0000" + std::string(number);
    number_text = ReportHidesNumber(status) ? "----" : number_text.substr(number_text.size() - 4);

    std::string mark = Trim(record.simulation_mark);
    char z = mark.empty() ? ' ' : mark[0];
    char m = subject_text == "0" ? 'S' : subject_text == "1" ? 'E' : ' ';

    std::string line;
    line.reserve(kReportWidth);
    line += "| " + number_text + " |";
    line += DateColumn(record.period_start) + "|";
    line += DateColumn(record.period_end) + "|";
    line += TypeColumn(record.type_code);
    line += '|';
    line += z;
    line += '|';
    // The identity is 17 characters by construction; lines about files pass
    // blanks. The column keeps its width either way.
    line += Fit(identity, 17) + "|";
    line += m;
    line += '|';
    line += Fit(SectionName(section_code), 17);
    if (status == kReportNegative) {
        line += "| ";
        line += Fit("|Campo '" + Trim(description) + "' negativo.", 56);
    } else if (status == kReportBadDate || status == kReportNotNumeric ||
               status == kReportFileRefused) {
        line += "| ";
        line += Fit("|" + std::string(description), 56);
    } else {
        line += status == kReportTransferred ? "|X" : "| ";
        line += "|" + Fit(message, 55);
    }
    line += '|';
    // Identity, dates and mark come from the input record as read. A record
    // of a file with a short or long line holds the neighbouring line's CR LF
    // (or other control bytes) there; written as they are they would break
    // the report's one line per record and its fixed width. They are shown
    // as blanks.
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return line;
}

std::string FieldDescriptionKey(int archive, int field) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "T%03d.%03d", archive, field);
    return buf;
}

std::string FieldDescriptionFromRecord(std::string_view record) {
    constexpr std::size_t kAt = 38;
    constexpr std::size_t kLen = 40;
    if (record.size() <= kAt) return {};
    return std::string(record.substr(kAt, kLen));
}

int ControlReport::Counts::refused() const {
    int n = 0;
    for (int s = 2; s < kReportNegative; ++s) n += by_status[static_cast<std::size_t>(s)];
    return n + by_status[kReportBadPeriod];
}

ControlReport::ControlReport(services::MessageTable& messages, FieldDescriptionLookup descriptions,
                             Clock clock)
    : messages_(messages), descriptions_(std::move(descriptions)), clock_(std::move(clock)) {
    if (!clock_) clock_ = LocalNow;
}

ControlReport::~ControlReport() { Close(); }

bool ControlReport::Create(const std::filesystem::path& file, std::string shown_name) {
    Close();
    file_ = file;
    shown_name_ = shown_name.empty() ? file.string() : std::move(shown_name);
    failed_ = false;
    written_ = 0;
    counts_ = Counts{};
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

void ControlReport::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void ControlReport::Fail(int error) {
    if (failed_) return;
    failed_ = true;
    messages_.MsgBox("Impossibile scrivere il report di controllo " + shown_name_ + ": " +
                         platform::Utf8ToCp1252(std::strerror(error)),
                     platform::kMbOk | platform::kMbIconWarning);
}

void ControlReport::WriteRaw(const std::string& line) {
    if (fd_ < 0 || failed_) return;
    std::string bytes = line + "\r\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : ENOSPC;
            // Keep the file made of whole lines: drop the piece of this one.
            if (done > 0 && ::ftruncate(fd_, written_) == 0) {
                ::lseek(fd_, written_, SEEK_SET);
            }
            Fail(error);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += static_cast<long long>(bytes.size());
}

void ControlReport::WriteReportLine(std::string_view number, int status,
                                    std::string_view section_code, std::string_view identity,
                                    std::string_view subject_text, const ReportRecord& record,
                                    std::string_view description) {
    if (fd_ < 0 || failed_) return;
    if (status == kReportHeader) {
        for (const auto& l : ReportHeaderLines(clock_())) WriteRaw(l);
        return;
    }
    std::string line =
        ReportBodyLine(number, status, section_code, identity, subject_text, record, description);
    if (line.empty()) return;
    WriteRaw(line);
    if (!failed_) {
        ++counts_.lines;
        ++counts_.by_status[static_cast<std::size_t>(status)];
        if (status == kReportTransferred) counts_.transferred_returns.emplace(number);
    }
}

void ControlReport::WriteReportLine(int number, int status, std::string_view section_code,
                                    std::string_view identity, std::string_view subject_text,
                                    const ReportRecord& record, std::string_view description) {
    WriteReportLine(NumberText(number), status, section_code, identity, subject_text, record,
                    description);
}

double ControlReport::ControllaNegativo(double value, int input_archive, int field,
                                        const ReportRecord& record, const ReportReturn& ret) {
    if (!(value < 0)) return value;
    WriteReportLine(ret.number, kReportNegative, "Q", ret.identity, ret.subject_text, record,
                    FieldDescription(input_archive, field));
    return value;
}

std::string ControlReport::FieldDescription(int archive, int field) const {
    if (!descriptions_) return {};
    return descriptions_(archive, field);
}

std::string ControlReportFileName(const RunState& state) {
    return WorkFileName(state, kLogFolder, "IMPOR", ".TXT");
}

bool CreateControlReport(ControlReport& report, const RunState& state) {
    std::string name = ControlReportFileName(state);
    std::optional<std::filesystem::path> host = state.installation.HostPath(name);
    // No host folder: an empty path, which cannot be opened.
    return report.Create(host.value_or(std::filesystem::path()), name);
}

}  // namespace xfr::run
