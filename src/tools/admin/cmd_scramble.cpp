// xfr760-admin scramble TEXT: prints the scrambled form of a value for
// ServerConfig.ini (the office code "CodiceStudio" and the password "SqlPwd").
#include <cstdio>
#include <string>
#include <vector>

#include "archive/sql_scramble.hpp"
#include "platform/codepage.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {

namespace {

constexpr const char* kScrambleUsage =
    "usage: xfr760-admin scramble [--] TEXT\n"
    "Prints the scrambled form of TEXT (at most 15 characters of Windows-1252) for\n"
    "the values CodiceStudio and SqlPwd of ServerConfig.ini. A TEXT that starts\n"
    "with \"-\" follows \"--\".\n"
    "See also: man xfr760-admin\n";

}  // namespace

int CmdScramble(const std::vector<std::string>& raw) {
    if (auto done = HelpOrUnknownOption(raw, "xfr760-admin scramble", kScrambleUsage)) return *done;
    const std::vector<std::string> args = WithoutEndOfOptions(raw);
    if (args.size() != 1) return UsageError("xfr760-admin scramble", "", kScrambleUsage);
    // The terminal speaks UTF-8; the stored value is Windows-1252.
    const std::string plain = platform::Utf8ToCp1252(args[0]);
    if (platform::Cp1252ToUtf8(plain) != args[0]) {
        std::fputs("scramble: the text has characters outside Windows-1252\n", stderr);
        return 2;
    }
    auto scrambled = archive::ScrambleValue(plain);
    if (!scrambled) {
        std::fputs("scramble: a scrambled value holds at most 15 characters\n", stderr);
        return 2;
    }
    std::printf("%s\n", scrambled->c_str());
    return 0;
}

}  // namespace xfr::tools
