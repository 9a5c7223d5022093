#pragma once
// Command-line conventions shared by the tools' commands and subcommands:
// "--help" or "-h" among the arguments prints the usage on standard output
// and exits 0; an option the command does not know prints the problem and the
// usage on standard error and exits 2. An option is an argument that starts
// with "--" or with "-" and a letter; a lone "-" or a negative number is not
// one. "--" ends the options: what follows is taken as it is.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xfr::tools {

constexpr int kExitUsage = 2;

inline bool LooksLikeOption(std::string_view a) {
    if (a.size() < 2 || a[0] != '-') return false;
    if (a[1] == '-') return a.size() > 2;
    return std::isalpha(static_cast<unsigned char>(a[1])) != 0;
}

// Prints `problem` (when not empty, after `who`) and the usage on standard
// error; gives the usage exit status.
inline int UsageError(std::string_view who, std::string_view problem, std::string_view usage) {
    if (!problem.empty()) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(who.size()), who.data(),
                     static_cast<int>(problem.size()), problem.data());
    }
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return kExitUsage;
}

// Looks at the arguments of a command before it runs: gives the exit status
// when they ask for the usage or hold an option not in `known`, else nothing
// (the command goes on). An option that takes a value skips its value, so a
// value that starts with "-" is not mistaken for an option.
inline std::optional<int> HelpOrUnknownOption(
    const std::vector<std::string>& args, std::string_view who, std::string_view usage,
    std::initializer_list<std::string_view> known = {},
    std::initializer_list<std::string_view> with_value = {}) {
    auto in = [](std::initializer_list<std::string_view> list, std::string_view a) {
        return std::find(list.begin(), list.end(), a) != list.end();
    };
    std::optional<std::string> unknown;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            std::fwrite(usage.data(), 1, usage.size(), stdout);
            return 0;
        }
        if (in(with_value, a)) {
            ++i;
            continue;
        }
        if (!unknown && LooksLikeOption(a) && !in(known, a)) unknown = a;
    }
    if (unknown) return UsageError(who, "unknown option \"" + *unknown + "\"", usage);
    return std::nullopt;
}

// The arguments without the first "--" that ends the options.
inline std::vector<std::string> WithoutEndOfOptions(std::vector<std::string> args) {
    auto it = std::find(args.begin(), args.end(), "--");
    if (it != args.end()) args.erase(it);
    return args;
}

}  // namespace xfr::tools
