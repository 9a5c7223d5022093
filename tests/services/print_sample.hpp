#pragma once
// A control report of the transfer, built line by line in its fixed layout,
// and small helpers for the printing tests (scratch folders, running the
// poppler tools).
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/temp_dir.hpp"

namespace xfr::services::test {

namespace fs = std::filesystem;

inline std::string Pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

inline std::vector<std::string> SampleHeader() {
    return {
        Pad(" RECUPERO DEI DATI DA CONTABILITA'/PAGHE", 102) + "DATA: 13/12/2026 ORA: 08:15",
        " * = DATI RECUPERATI  X = RECUPERO DATI ESEGUITO  Z = SIMULAZIONE  M = TIPO MODELLO (S = "
        "SOCIETA'; E = ENTI)                      ",
        " T = TIPO DICHIARAZIONE (O =ORDINARIA; C =CORRETTIVA NEI TERMINI; I =INTEGRATIVA; R "
        "=RETTIFICATIVA; A =INTEGRATIVA ART.2 C.8)     ",
        "+------+----------+----------+-+-+-----------------+-+-----------------+-+----------------"
        "---------------------------------------+",
        "|SC/ENC| INI. ES. | FIN. ES. |T|Z|CODICE FISCALE   |M|*                |X|MANCATO "
        "RECUPERO: QUADRI NON INSERITI/NON AGGIORNATI   |",
        "+------+----------+----------+-+-+-----------------+-+-----------------+-+----------------"
        "---------------------------------------+",
    };
}

// One body line. `number` is the column text ("0007", "----"); `message` the
// status text (empty for a transferred record).
inline std::string BodyLine(const std::string& number, const std::string& section,
                            const std::string& identity, bool transferred,
                            const std::string& message) {
    return "| " + number + " |01/01/2019|31/12/2019|O| |" + Pad(identity, 17) + "|S|" +
           Pad(section, 17) + (transferred ? "|X" : "| ") + "|" + Pad(message, 55) + "|";
}

// A negative-value line: the message column carries its own leading bar.
inline std::string NegativeLine(const std::string& number, const std::string& identity,
                                const std::string& description) {
    return "| " + number + " |01/01/2019|31/12/2019|O| |" + Pad(identity, 17) + "|S|" +
           Pad("Quadro IC1/IE", 17) + "| " + Pad("|Campo '" + description + "' negativo.", 56) +
           "|";
}

// The sample: header and `records` body lines of varied sections and outcomes,
// with Windows-1252 letters (à = E0, è = E8, € = 80) in some descriptions.
// Every 7th record is refused, every 10th gives a negative-value line.
struct Sample {
    std::vector<std::string> lines;
    int transferred = 0;
    int refused = 0;
    int negatives = 0;
};

inline Sample MakeSample(int records) {
    static const std::array<const char*, 5> sections = {
        "Frontespizio", "RF/Dati x ISA", "RG/Dati x ISA", "Quadro IC1/IE", "Acconti IRES/IRAP"};
    Sample s;
    s.lines = SampleHeader();
    for (int i = 1; i <= records; ++i) {
        char num[8];
        std::snprintf(num, sizeof num, "%04d", i % 10000);
        char id[20];
        std::snprintf(id, sizeof id, "%011d", 1000000 + i);
        const char* section = sections[static_cast<std::size_t>(i) % sections.size()];
        if (i % 7 == 0) {
            s.lines.push_back(BodyLine(num, section, id, false, "Dichiarazione chiusa"));
            ++s.refused;
        } else {
            s.lines.push_back(BodyLine(num, section, id, true, ""));
            ++s.transferred;
        }
        if (i % 10 == 0) {
            s.lines.push_back(
                NegativeLine(num, id,
                             i % 20 == 0 ? "Perdite attivit\xE0 estere"
                                         : "Imposta \x80 gi\xE0 versata n." + std::to_string(i)));
            ++s.negatives;
        }
    }
    return s;
}

inline std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Output of a command (standard output only), or "" when it cannot run.
inline std::string Capture(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline std::string Quote(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The pages of a PDF as text (pdftotext -layout), split at the form feeds.
inline std::vector<std::string> PdfPages(const fs::path& pdf) {
    std::string text = Capture("pdftotext -layout " + Quote(pdf) + " - 2>/dev/null");
    std::vector<std::string> pages;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t ff = text.find('\f', at);
        if (ff == std::string::npos) ff = text.size();
        pages.push_back(text.substr(at, ff - at));
        at = ff + 1;
    }
    return pages;
}

// Blanks collapsed and trimmed, so that texts compare regardless of how the
// text extraction spaced them.
inline std::string Squeeze(const std::string& s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

inline std::vector<std::string> SqueezedLines(const std::string& page) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= page.size()) {
        std::size_t nl = page.find('\n', at);
        if (nl == std::string::npos) nl = page.size();
        std::string l = Squeeze(page.substr(at, nl - at));
        if (!l.empty()) out.push_back(l);
        at = nl + 1;
    }
    return out;
}

// A fresh scratch folder, removed at the end of the test.
using ScratchDir = platform::test_support::TempDir;

}  // namespace xfr::services::test
