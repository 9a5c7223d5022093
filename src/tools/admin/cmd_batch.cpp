// xfr760-admin batch [--keep-going] (--companies FILE | --all) [--] ARG1 ... ARG10: the
// transfer run for many companies, one after the other. Each run is the real
// xfr760 found beside this program, started from an argument vector (never
// through a shell) with the ten arguments given, argument 3 (the input
// folder) and argument 4 (the company) set for the company. Each run's
// report stays in the history folder (LOG/STORICO); the figures of each run
// come from its JSON summary, and a table of them ends the batch.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/codepage.hpp"
#include "platform/installation.hpp"
#include "platform/process.hpp"
#include "run/input_files.hpp"
#include "tools/admin/commands.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {
namespace batch {

namespace fs = std::filesystem;

// Printed by HelpOrUnknownOption and Usage; the exit-status rules it states are the ranking
// applied at the end of CmdBatch.
constexpr const char* kUsage =
    "usage: xfr760-admin batch [--keep-going] (--companies FILE | --all) [--] ARG1 ... ARG10\n"
    "Runs the transfer (the xfr760 beside this program) for several companies, one\n"
    "after the other, with the ten arguments of xfr760; for each company argument 4\n"
    "is the company and argument 3 the company's input folder:\n"
    "  --companies FILE  one company per line: NUMBER [INPUT-FOLDER] (blank lines and\n"
    "                    lines starting with # are skipped); without a folder, the\n"
    "                    folder NNN (the number as three digits) below argument 3\n"
    "  --all             every folder NNN (001 to 999) below argument 3 that holds\n"
    "                    at least one export file (760-ANA ... IS-EXP)\n"
    "  --keep-going      go on after a run that stopped (exit status 1 to 6, or one\n"
    "                    that could not be started); else the batch stops there\n"
    "Folders are Windows paths of the installation ($XFR760_PREFIX), '~' for a blank.\n"
    "The environment goes to every run as it is; each run's report is kept in the\n"
    "history folder LOG/STORICO (XFR760_REPORT_HISTORY reports per company).\n"
    "At the end, a table on standard output: company, returns (created + updated),\n"
    "records transferred, records refused, exit status of the run.\n"
    "Exit status: 0 every run gave 0; else the status of the first run that stopped,\n"
    "or 7 when a run could not write records, or 8 when records were refused because\n"
    "another workstation held their returns; 2 wrong usage.\n"
    "See also: man xfr760-admin\n";

// Reports wrong usage with the reason `why` and the help text, giving the usage error status.
int Usage(const std::string& why) { return UsageError("xfr760-admin batch", why, kUsage); }

// One run to make: the company number exactly as written, so "7" and "007" stay as given, and the
// input folder passed as argument 3.
struct Company {
    std::string number;  // as given (argument 4)
    std::string folder;  // Windows path (argument 3), "~" for a blank
};

// The result of one company's run; `figures` is true only when all four numbers were read from its
// summary, otherwise the table shows dashes.
struct Outcome {
    Company company;
    int status = -1;  // exit status; -1 not started
    bool figures = false;
    long long returns = 0, transferred = 0, refused = 0;
};

// A whole number 1 to 999.
std::optional<int> CompanyNumber(const std::string& text) {
    // Up to three decimal digits, so no sign, blank or overflow can pass; "0" and "000" give 0 and
    // are refused, "042" gives 42.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 999) return std::nullopt;
    return n;
}

// Pads with zeros to three digits: 7 gives "007", 42 gives "042"; callers pass numbers that
// CompanyNumber accepted, which fit the buffer.
std::string ThreeDigits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

// Joins with exactly one backslash: "C:\IN" and "C:\IN\" both give "C:\IN\007"; an empty folder
// gives "\007".
std::string Below(std::string folder, const std::string& name) {
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder + name;
}

// The value of a number field of the run's JSON summary.
std::optional<long long> JsonNumber(const std::string& json, const std::string& name) {
    // Finds the first occurrence of the quoted name followed by a colon and one blank, so it
    // depends on that exact spacing; a field that is absent, not a number or out of the range of
    // long long gives nothing.
    const std::string key = "\"" + name + "\": ";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return std::nullopt;
    const char* start = json.c_str() + at + key.size();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start || errno != 0) return std::nullopt;
    return v;
}

// True when the folder holds one of the export files.
bool HoldsExports(const fs::path& folder) {
    // Looks only at the folder's own regular files. The name up to its first dot, upper-cased in
    // CP1252, must equal the name of one of the run's input files. An unreadable folder counts as
    // holding none.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = it->path().filename().string();
        name = platform::UpperCp1252(name.substr(0, name.find('.')));
        for (const run::InputFile& f : run::InputFiles()) {
            if (name == f.name) return true;
        }
    }
    return false;
}

// A run that stopped: the batch stops after it unless told to go on.
bool Stopped(int status) { return status < 0 || (status >= 1 && status <= 6) || status >= 9; }

// The xfr760 in the folder of this executable, found through /proc/self/exe; when that link cannot
// be read, just the bare name "xfr760".
fs::path ProgramBeside() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("xfr760") : self.parent_path() / "xfr760";
}

// Right-aligns by padding blanks on the left, e.g. Cell("42", 7) gives five blanks then "42";
// longer text is left whole.
std::string Cell(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace batch

int CmdBatch(const std::vector<std::string>& raw) {
    using namespace batch;
    // Handles --help and any option other than the three of the batch before the parsing below.
    if (auto done =
            HelpOrUnknownOption(raw, "xfr760-admin batch", kUsage,
                                {"--keep-going", "--companies", "--all"}, {"--companies"})) {
        return *done;
    }
    bool keep_going = false, all = false;
    std::optional<std::string> list;
    std::vector<std::string> args;
    bool options_done = false;
    // Options are recognized only until a "--"; every other word, and every word after it, becomes
    // one of the xfr760 arguments.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string& a = raw[i];
        if (!options_done && a == "--") {
            options_done = true;
        } else if (!options_done && a == "--keep-going") {
            keep_going = true;
        } else if (!options_done && a == "--all") {
            all = true;
        } else if (!options_done && a == "--companies") {
            if (i + 1 >= raw.size()) return Usage("--companies needs a file");
            list = raw[++i];
        } else {
            args.push_back(a);
        }
    }
    // Exactly one source of companies is allowed: giving both or neither is wrong usage.
    if (all == list.has_value()) return Usage("give either --companies FILE or --all");
    if (args.size() != 10) {
        return Usage("the ten arguments of xfr760 are needed (" + std::to_string(args.size()) +
                     " given)");
    }
    // The arguments are held in CP1252 while companies are gathered and folders joined, and turned
    // back into UTF-8 only for each run's argument vector.
    for (std::string& a : args) a = platform::Utf8ToCp1252(a);

    std::vector<Company> companies;
    const platform::Installation installation = platform::Installation::FromEnvironment();
    if (list) {
        std::ifstream in(*list);
        if (!in) {
            std::cerr << "xfr760-admin batch: cannot read " << *list << ": " << std::strerror(errno)
                      << '\n';
            return 1;
        }
        std::string line;
        // Line numbers count from 1 for the messages; a trailing carriage return of a CRLF file is
        // dropped, and blank and # lines are skipped.
        for (int n = 1; std::getline(in, line); ++n) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            // The number is the first word; when no gap follows, npos - first makes substr take
            // the rest of the line.
            const std::size_t gap = line.find_first_of(" \t", first);
            const std::string number = line.substr(first, gap - first);
            std::string folder;
            // The folder is the rest of the line with trailing blanks and tabs trimmed and inner
            // blanks written as '~', e.g. "12 C:\My Data" gives company "12" and folder
            // "C:\My~Data".
            if (gap != std::string::npos) {
                const std::size_t f = line.find_first_not_of(" \t", gap);
                if (f != std::string::npos) folder = line.substr(f);
                while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t'))
                    folder.pop_back();
                for (char& c : folder) {
                    if (c == ' ') c = '~';  // a blank of the folder as the suite writes it
                }
            }
            const auto company = CompanyNumber(number);
            // A bad number stops the whole batch before any run.
            if (!company) {
                std::cerr << "xfr760-admin batch: " << *list << " line " << n << ": \"" << number
                          << "\" is no company number 1 to 999\n";
                return 1;
            }
            // Without a folder, the company gets the NNN folder below argument 3, e.g. company "7"
            // with "C:\IN" gives "C:\IN\007"; a given folder is converted to CP1252 like the
            // arguments.
            companies.push_back({number, folder.empty() ? Below(args[2], ThreeDigits(*company))
                                                        : platform::Utf8ToCp1252(folder)});
        }
    } else {
        // For --all, the tree is argument 3 with '~' turned back into blanks, mapped to its host
        // path by the installation.
        std::string tree = args[2];
        std::replace(tree.begin(), tree.end(), '~', ' ');
        const auto host = installation.HostPath(tree);
        std::error_code ec;
        if (!host || !fs::is_directory(*host, ec)) {
            std::cerr << "xfr760-admin batch: input tree " << platform::Cp1252ToUtf8(args[2])
                      << " not found\n";
            return 1;
        }
        std::vector<std::string> names;
        // Only three-character entries that are numbers 1 to 999, are folders and hold an export
        // file become companies, so "000" or "abc" are skipped; a listing error just ends the
        // loop.
        for (fs::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() == 3 && CompanyNumber(name) && it->is_directory(ec) &&
                HoldsExports(it->path())) {
                names.push_back(name);
            }
        }
        // Sorting the three-digit names puts them in numeric order; the company number passed is
        // the folder name itself, e.g. "007".
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) companies.push_back({name, Below(args[2], name)});
    }
    if (companies.empty()) {
        std::cerr << "xfr760-admin batch: no company to transfer\n";
        return 1;
    }

    // Each run writes its summary into a file of its own.
    char scratch_template[] = "/tmp/xfr760-batch-XXXXXX";
    // The scratch folder goes under $TMPDIR when that is set and not empty, else under /tmp.
    // mkdtemp rewrites a writable, NUL-terminated pattern ending in XXXXXX, hence the copy into a
    // vector.
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch_pattern = (tmp != nullptr && *tmp != '\0')
                                      ? std::string(tmp) + "/xfr760-batch-XXXXXX"
                                      : std::string(scratch_template);
    std::vector<char> pattern(scratch_pattern.begin(), scratch_pattern.end());
    pattern.push_back('\0');
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "xfr760-admin batch: cannot make a scratch folder: " << std::strerror(errno)
                  << '\n';
        return 1;
    }
    const fs::path scratch(pattern.data());
    const fs::path program = ProgramBeside();

    std::vector<Outcome> outcomes;
    // Companies run one at a time, each waited for before the next starts.
    for (const Company& c : companies) {
        Outcome o;
        o.company = c;
        std::vector<std::string> argv = {program.string()};
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Argument 3 (index 2) is the company's folder and argument 4 (index 3) its number;
            // every other argument goes as given.
            const std::string& a = i == 2 ? c.folder : i == 3 ? c.number : args[i];
            argv.push_back(platform::Cp1252ToUtf8(a));
        }
        // Each summary file is named by the company's three digits; XFR760_SUMMARY_FILE is set in
        // this process's environment before each start and removed after the loop.
        const fs::path summary = scratch / (ThreeDigits(*CompanyNumber(c.number)) + ".json");
        ::setenv("XFR760_SUMMARY_FILE", summary.c_str(), 1);
        std::cerr << "xfr760-admin batch: company " << c.number << ", input "
                  << platform::Cp1252ToUtf8(c.folder) << '\n'
                  << std::flush;
        // When the start fails, `error` gives the reason and the status stays -1, which counts as
        // a stopped run.
        int error = 0;
        if (auto handle = platform::StartProcess(argv, {}, &error)) {
            o.status = platform::WaitProcess(*handle, std::chrono::milliseconds(20));
        } else {
            std::cerr << "xfr760-admin batch: cannot start " << program.string() << ": "
                      << std::strerror(error) << '\n';
        }
        // The summary is read even after a failed start; an absent or partial file leaves
        // `figures` false.
        std::ifstream in(summary, std::ios::binary);
        const std::string json((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto created = JsonNumber(json, "returns_created");
        const auto updated = JsonNumber(json, "returns_updated");
        const auto transferred = JsonNumber(json, "records_transferred");
        const auto refused = JsonNumber(json, "records_not_transferred");
        if (created && updated && transferred && refused) {
            o.figures = true;
            o.returns = *created + *updated;
            o.transferred = *transferred;
            o.refused = *refused;
        }
        outcomes.push_back(o);
        // Stopped takes as stopped a run not started (-1), statuses 1 to 6 and 9 or more; statuses
        // 0, 7 and 8 let the batch go on.
        if (Stopped(o.status) && !keep_going) {
            std::cerr << "xfr760-admin batch: the run of company " << c.number
                      << " stopped (exit status " << o.status
                      << "): the batch stops here (--keep-going goes on)\n";
            break;
        }
    }
    ::unsetenv("XFR760_SUMMARY_FILE");
    std::error_code ec;
    // The scratch folder and its summaries are removed before the table is written; a failure to
    // remove them is ignored.
    fs::remove_all(scratch, ec);

    std::cout << "COMPANY  RETURNS  TRANSFERRED  REFUSED  EXIT\n";
    int status = 0;
    for (const Outcome& o : outcomes) {
        auto n = [&o](long long v) { return o.figures ? std::to_string(v) : std::string("-"); };
        std::cout << Cell(ThreeDigits(*CompanyNumber(o.company.number)), 7) << "  "
                  << Cell(n(o.returns), 7) << "  " << Cell(n(o.transferred), 11) << "  "
                  << Cell(n(o.refused), 7) << "  "
                  << Cell(o.status < 0 ? std::string("-") : std::to_string(o.status), 4) << '\n';
        // The most serious first: a run that stopped, then records not
        // written, then records held by another workstation.
        const int s = o.status < 0 ? 1 : o.status;
        // A run not started counts as 1. The rank puts 0 lowest, then 8, then 7, then any other
        // status, and the first run of the highest rank sets the result, e.g. statuses 8, 0, 7, 3,
        // 4 give 3.
        auto rank = [](int v) { return v == 0 ? 0 : v == 8 ? 1 : v == 7 ? 2 : 3; };
        if (rank(s) > rank(status)) status = s;
    }
    std::cout << std::flush;
    return status;
}

}  // namespace xfr::tools
