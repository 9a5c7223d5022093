// xfr760-admin catalog: compiles the readable catalogue sources into the
// catalogue files, prints a built catalogue back as sources (read through the
// catalogue loader) and checks a source for consistency.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "archive/catalogue.hpp"
#include "archive/catalogue_source.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/message_box.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"
#include "tools/admin/commands.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCatalogUsage =
    "usage: xfr760-admin catalog build SRC OUT   compile sources into catalogue files\n"
    "       xfr760-admin catalog dump DIR [OUT]  print (or write under OUT) the sources\n"
    "                                            of the catalogue files in DIR\n"
    "       xfr760-admin catalog check SRC       consistency checks of the sources\n"
    "See also: man xfr760-admin\n";

// Passes an empty problem, so only the usage text is shown; CmdCatalog falls back to it for any
// subcommand or argument count it does not accept.
int Usage() { return UsageError("xfr760-admin catalog", "", kCatalogUsage); }

void PrintLines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
}

// Reading errors and consistency problems go into one list. The consistency checks run even when
// reading already reported errors, so a single run shows both kinds and the count covers them all.
int Check(const fs::path& src) {
    std::vector<std::string> errors;
    archive::CatalogueSource source = archive::ReadCatalogueSource(src, errors);
    std::vector<std::string> problems = archive::CheckCatalogueSource(source);
    errors.insert(errors.end(), problems.begin(), problems.end());
    if (!errors.empty()) {
        PrintLines(errors);
        std::fprintf(stderr, "%zu problem(s)\n", errors.size());
        return 1;
    }
    std::size_t layouts = 0;
    // The layout count is the sum of the tables over all catalogues, e.g. 40 in "760" and 12 in
    // "TCO" give 52.
    for (const auto& c : source.catalogues) layouts += c.tables.size();
    std::printf("catalogue %s: %zu catalogue(s), %zu layouts, %zu messages: no problems\n",
                src.string().c_str(), source.catalogues.size(), layouts, source.messages.size());
    return 0;
}

int Build(const fs::path& src, const fs::path& out) {
    std::vector<std::string> errors;
    archive::CatalogueSource source = archive::ReadCatalogueSource(src, errors);
    // A source with reading errors never reaches the builder. BuildCatalogue adds its own failures
    // to the same list.
    if (!errors.empty()) {
        PrintLines(errors);
        return 1;
    }
    btrieve::Engine engine;
    if (!archive::BuildCatalogue(source, engine, out, errors)) {
        PrintLines(errors);
        return 1;
    }
    return 0;
}

// The catalogue names of a built folder: VET_<name>.TAB, "760" and "TCO" first.
std::vector<std::string> CatalogueNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder leaves the list empty through the error code instead of
    // throwing; Dump reports that as "no catalogue found".
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string f = e.path().filename().string();
        // The match is case-sensitive and needs more than the 8 characters of "VET_" and ".TAB".
        // So "VET_760.TAB" (11 characters) gives substr(4, 3) = "760", and "VET_.TAB" is skipped.
        if (f.size() > 8 && f.rfind("VET_", 0) == 0 && f.substr(f.size() - 4) == ".TAB") {
            names.push_back(f.substr(4, f.size() - 8));
        }
    }
    // Ranks 0, 1 and 2 put "760" and "TCO" first and the rest in name order, e.g. {"ABC", "TCO",
    // "760"} becomes 760, TCO, ABC.
    auto rank = [](const std::string& n) { return n == "760" ? 0 : n == "TCO" ? 1 : 2; };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
    return names;
}

int Dump(const fs::path& dir, const fs::path* out) {
    platform::ConsoleMessageSink sink{fs::path()};
    bool stopped = false;
    // The stop callback only raises a flag. A load can also fail through it while both loader
    // calls report success, so the flag is tested after each catalogue.
    services::MessageTable messages(sink, [&] { stopped = true; });
    btrieve::Engine engine;
    std::vector<archive::SourceCatalogue> catalogues;
    const std::vector<std::string> names = CatalogueNames(dir);
    if (names.empty()) {
        std::fprintf(stderr, "%s: no catalogue (VET_*.TAB) found\n", dir.string().c_str());
        return 1;
    }
    // Each catalogue is loaded on its own so that its source can be written
    // apart from the other's.
    for (const std::string& name : names) {
        // A new Catalogue is made for every name, while the engine and message table are shared by
        // all of them.
        archive::Catalogue catalogue(engine, messages, services::MessageLoader(engine, messages));
        // LoadCatalogue runs only if the field vector loaded. The first failure ends the whole
        // dump with status 1.
        if (!catalogue.LoadFieldVector(name, dir) || !catalogue.LoadCatalogue(name, dir) ||
            stopped) {
            std::fprintf(stderr, "%s: catalogue %s could not be loaded\n", dir.string().c_str(),
                         name.c_str());
            return 1;
        }
        catalogues.push_back(archive::CatalogueToSource(name, catalogue));
    }
    std::vector<services::ClsMsg> list;
    // The status of LoadMessages is not checked, so an unreadable message file yields an empty
    // message list instead of an error.
    services::LoadMessages(engine, dir / "MSGTAB.BTR", list);
    std::vector<archive::SourceMessage> msgs = archive::MessagesToSource(list);

    // With OUT the sources are written as files. Without it the same files are printed to stdout,
    // each under a "=== path" header that names where it would be written.
    if (out != nullptr) {
        std::vector<std::string> errors;
        if (!archive::WriteCatalogueSource(catalogues, msgs, *out, errors)) {
            PrintLines(errors);
            return 1;
        }
        return 0;
    }
    for (const auto& c : catalogues) {
        std::cout << "=== " << c.name << "/files.txt\n" << archive::FormatFiles(c);
        std::cout << "=== " << c.name << "/keys.txt\n" << archive::FormatKeys(c);
        std::cout << "=== " << c.name << "/combos.txt\n" << archive::FormatCombos(c);
        for (const auto& t : c.tables) {
            char file[32];
            // The layout number is zero-padded to four digits, e.g. table 7 becomes "0007.txt".
            std::snprintf(file, sizeof file, "%04d.txt", t.number);
            std::cout << "=== " << c.name << "/layouts/" << file << "\n"
                      << archive::FormatLayout(t);
        }
    }
    std::cout << "=== messages.txt\n" << archive::FormatMessages(msgs);
    return 0;
}

}  // namespace

// Argument counts are exact: check takes SRC, build takes SRC and OUT, dump takes DIR and an
// optional OUT. Anything else prints the usage.
int CmdCatalog(const std::vector<std::string>& raw) {
    if (auto done = HelpOrUnknownOption(raw, "xfr760-admin catalog", kCatalogUsage)) return *done;
    const std::vector<std::string> args = WithoutEndOfOptions(raw);
    if (args.empty()) return Usage();
    const std::string& sub = args[0];
    if (sub == "check" && args.size() == 2) return Check(args[1]);
    if (sub == "build" && args.size() == 3) return Build(args[1], args[2]);
    if (sub == "dump" && (args.size() == 2 || args.size() == 3)) {
        if (args.size() == 3) {
            // OUT is kept in a local so that Dump can take it by pointer, with a null pointer
            // meaning "print".
            const fs::path out = args[2];
            return Dump(args[1], &out);
        }
        return Dump(args[1], nullptr);
    }
    return Usage();
}

}  // namespace xfr::tools
