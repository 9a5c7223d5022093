#include "services/ini_text.hpp"

#include "platform/codepage.hpp"

namespace xfr::services {
namespace {

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && platform::UpperCp1252(a) == platform::UpperCp1252(b);
}

}  // namespace

std::optional<std::string> ReadIniText(std::string_view text, std::string_view section,
                                       std::string_view key) {
    const std::string header = "[" + std::string(section) + "]";
    const std::string_view wanted_key = Trim(key);
    bool in_section = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;

        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            in_section = SameText(line, header);
            continue;
        }
        if (!in_section) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (SameText(Trim(line.substr(0, eq)), wanted_key)) {
            return std::string(Trim(line.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace xfr::services
