// The manual pages (docs/man/*.1) kept in step with the --help of the
// commands they describe. What is compared, per page, between the usage texts
// of its commands (run as real processes) and the roff source:
//
//   options      every word that starts with "-" and a letter, in the usage
//                texts, against the same words in the page's tagged
//                paragraphs (.TP terms) and subsection headings (.SS): the
//                two sets must be equal;
//   commands     the first word of each usage line indented by two blanks
//                (a command or subcommand) must start a .TP term or .SS
//                heading of the page;
//   environment  the XFR760_* variables the usage texts name, against the
//                .TP terms of the page's ENVIRONMENT section: equal;
//   exit status  the numbers listed after "Exit status:" in the usage texts,
//                against the .TP terms of the page's EXIT STATUS section:
//                equal.
//
// Every usage text also ends with the line "See also: man <page>".
// A new command, option or exit status goes into the table below only when
// it needs a new usage text; its lines go into the page.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/spawn.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::platform::test_support::TempDir;

struct ManualPage {
    std::string page;                              // docs/man/<page>.1
    std::vector<std::vector<std::string>> usages;  // commands whose --help the page covers
    std::set<std::string> not_options;             // "-" words of the usage that are no option
};

const std::vector<ManualPage> kPages = {
    {"xfr760", {{"xfr760"}}, {}},
    {"xfr760-admin",
     {{"xfr760-admin"},
      {"xfr760-admin", "catalog"},
      {"xfr760-admin", "users"},
      {"xfr760-admin", "scramble"},
      {"xfr760-admin", "sql-catalog"},
      {"xfr760-admin", "odbc-drivers"},
      {"xfr760-admin", "sample"},
      {"xfr760-admin", "inspect"},
      {"xfr760-admin", "check"},
      {"xfr760-admin", "batch"},
      {"xfr760-admin", "archive-server"}},
     // xbutil's command, which the check's usage names.
     {"-verify"}},
    {"xbutil", {{"xbutil"}}, {"-command"}},  // the synopsis's placeholder
};

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        // Punctuation around a word: brackets, quotes, commas, parentheses.
        std::size_t b = 0, e = word.size();
        auto trim = [](char c) {
            return std::string_view("[](){}\"',.;:|$").find(c) != std::string::npos;
        };
        while (b < e && trim(word[b])) ++b;
        while (e > b && trim(word[e - 1])) --e;
        if (e > b) words.push_back(word.substr(b, e - b));
        word.clear();
    };
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            flush();
        } else {
            word += c;
        }
    }
    flush();
    return words;
}

bool IsOption(const std::string& w) {
    if (w.size() < 2 || w[0] != '-') return false;
    const std::size_t at = w[1] == '-' ? 2 : 1;
    return at < w.size() && std::isalpha(static_cast<unsigned char>(w[at]));
}

bool IsCommandWord(const std::string& w) {
    if (w.empty() || !std::islower(static_cast<unsigned char>(w[0]))) return false;
    for (char c : w) {
        if (!std::islower(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

// A roff line as text: escapes of hyphens and backslashes resolved, font
// changes and the macro name dropped.
std::string RoffText(std::string line) {
    if (!line.empty() && line[0] == '.') {
        const std::size_t blank = line.find(' ');
        line = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            if (next == '-' || next == '\\') {
                out += next;
                ++i;
            } else if (next == 'f' && i + 2 < line.size()) {
                i += 2;  // \fB, \fI, \fR
            } else {
                ++i;
            }
        } else if (line[i] != '"') {
            out += line[i];
        }
    }
    return out;
}

// What a manual page lists: per section, the terms of its tagged paragraphs
// and its subsection headings.
struct PageTerms {
    std::set<std::string> options, commands, environment, exit_statuses;
};

PageTerms ReadPage(const std::string& roff) {
    PageTerms t;
    std::string section;
    const std::vector<std::string> lines = Lines(roff);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string term;
        if (line.rfind(".SH", 0) == 0) {
            section = RoffText(line);
            continue;
        }
        if (line.rfind(".SS", 0) == 0) {
            term = RoffText(line);
        } else if (line.rfind(".TP", 0) == 0 && i + 1 < lines.size()) {
            term = RoffText(lines[++i]);
        } else {
            continue;
        }
        const std::vector<std::string> words = Words(term);
        if (words.empty()) continue;
        if (section == "ENVIRONMENT") {
            t.environment.insert(words.front());
        } else if (section == "EXIT STATUS") {
            t.exit_statuses.insert(words.front());
        } else {
            if (IsCommandWord(words.front())) t.commands.insert(words.front());
            for (const std::string& w : words) {
                if (IsOption(w)) t.options.insert(w);
            }
        }
    }
    return t;
}

// The same from usage texts.
PageTerms ReadUsage(const std::string& usage, const std::set<std::string>& not_options) {
    PageTerms t;
    for (const std::string& w : Words(usage)) {
        if (IsOption(w) && not_options.count(w) == 0) t.options.insert(w);
        if (w.rfind("XFR760_", 0) == 0) {
            std::size_t end = 0;
            while (end < w.size() &&
                   (std::isupper(static_cast<unsigned char>(w[end])) ||
                    std::isdigit(static_cast<unsigned char>(w[end])) || w[end] == '_')) {
                ++end;
            }
            t.environment.insert(w.substr(0, end));
        }
    }
    for (const std::string& line : Lines(usage)) {
        if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
            const std::vector<std::string> words = Words(line);
            if (!words.empty() && IsCommandWord(words.front())) t.commands.insert(words.front());
        }
    }
    // "Exit status: 0 done, 1 failed ...": a number after the colon, a
    // semicolon, a comma or at the start of a line is a status.
    const std::size_t at = usage.find("Exit status:");
    if (at != std::string::npos) {
        std::string text = usage.substr(at + 12);
        text = text.substr(0, text.find("See also:"));
        char before = ':';
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (std::isdigit(static_cast<unsigned char>(c)) &&
                (before == ':' || before == ';' || before == ',' || before == '\n')) {
                std::size_t end = i;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                    ++end;
                if (end < text.size() && text[end] == ' ')
                    t.exit_statuses.insert(text.substr(i, end - i));
                i = end - 1;
            }
            if (!std::isspace(static_cast<unsigned char>(c)) || c == '\n') before = c;
        }
    }
    return t;
}

std::string Listed(const std::set<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out.empty() ? "(none)" : out;
}

std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    for (const auto& w : a) {
        if (b.count(w) == 0) out.insert(w);
    }
    return out;
}

class ManualPages : public ::testing::Test {
  protected:
    std::string Usage(const std::vector<std::string>& command, const std::string& page) {
        std::vector<std::string> argv = command;
        argv[0] = std::string(XFR760_BINARY_DIR "/bin/") + argv[0];
        argv.push_back("--help");
        auto r =
            xfr::testing::SpawnProgram(scratch.path(), argv,
                                       {{"PATH", "/usr/bin:/bin"},
                                        {"HOME", scratch.path().string()},
                                        {"XFR760_PREFIX", (scratch.path() / "prefix").string()}},
                                       scratch.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), "See also: man " + page)
                << "the usage of " << argv[0] << " does not end with its manual page";
        }
        return r.out;
    }
    TempDir scratch;
};

TEST_F(ManualPages, ListTheOptionsCommandsVariablesAndExitStatusesOfTheUsage) {
    for (const ManualPage& m : kPages) {
        const fs::path file = fs::path(XFR760_SOURCE_DIR) / "docs" / "man" / (m.page + ".1");
        const std::string roff = ReadText(file);
        ASSERT_FALSE(roff.empty()) << file;
        EXPECT_EQ(roff.rfind(".TH ", 0), 0u) << file << " does not start with its title line";
        const PageTerms page = ReadPage(roff);

        PageTerms usage;
        for (const auto& command : m.usages) {
            const PageTerms one = ReadUsage(Usage(command, m.page), m.not_options);
            usage.options.insert(one.options.begin(), one.options.end());
            usage.commands.insert(one.commands.begin(), one.commands.end());
            usage.environment.insert(one.environment.begin(), one.environment.end());
            usage.exit_statuses.insert(one.exit_statuses.begin(), one.exit_statuses.end());
        }
        const std::string at = m.page + ".1: ";
        EXPECT_EQ(Listed(Minus(usage.options, page.options)), "(none)")
            << at << "options of the usage that the page does not list";
        EXPECT_EQ(Listed(Minus(page.options, usage.options)), "(none)")
            << at << "options the page lists that no usage has";
        EXPECT_EQ(Listed(Minus(usage.commands, page.commands)), "(none)")
            << at << "commands of the usage that the page does not list";
        EXPECT_EQ(Listed(usage.environment), Listed(page.environment))
            << at << "environment variables (usage, then page)";
        EXPECT_EQ(Listed(usage.exit_statuses), Listed(page.exit_statuses))
            << at << "exit statuses (usage, then page)";
        EXPECT_FALSE(usage.exit_statuses.empty()) << at << "no exit status found in the usage";
    }
}

TEST_F(ManualPages, TheComparisonSeesWhatItCompares) {
    // A page that lacks an option and a status of its usage differs from it.
    const std::string usage =
        "usage: tool [--alpha] [--beta N]\n"
        "  run   does it\n"
        "Uses XFR760_PREFIX.\n"
        "Exit status: 0 done, 1 failed; 2 wrong usage.\n"
        "See also: man tool\n";
    const std::string roff =
        ".TH TOOL 1\n.SH COMMANDS\n.TP\n.B run [\\-\\-alpha]\nit\n.SH ENVIRONMENT\n.TP\n"
        ".B XFR760_PREFIX\nprefix\n.SH \"EXIT STATUS\"\n.TP\n.B 0\ndone\n.TP\n.B 1\nfailed\n";
    const PageTerms u = ReadUsage(usage, {});
    const PageTerms p = ReadPage(roff);
    EXPECT_EQ(Listed(u.options), "--alpha --beta");
    EXPECT_EQ(Listed(p.options), "--alpha");
    EXPECT_EQ(Listed(u.commands), "run");
    EXPECT_EQ(Listed(p.commands), "run");
    EXPECT_EQ(Listed(u.environment), "XFR760_PREFIX");
    EXPECT_EQ(Listed(p.environment), "XFR760_PREFIX");
    EXPECT_EQ(Listed(u.exit_statuses), "0 1 2");
    EXPECT_EQ(Listed(p.exit_statuses), "0 1");
}

}  // namespace
