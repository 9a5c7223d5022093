#include "archive/sql_scramble.hpp"

#include <random>

namespace xfr::archive {
namespace {

int Low4(char c) { return static_cast<unsigned char>(c) & 0x0F; }

}  // namespace

std::string UnscrambleValue(std::string_view stored) {
    if (stored.size() < 2 || stored.front() != '#' || stored.back() != '#') {
        return std::string(stored);
    }
    // 1-based character i of the stored value is stored[i - 1].
    auto at = [&](std::size_t i) -> std::optional<char> {
        if (i < 1 || i > stored.size()) return std::nullopt;
        return stored[i - 1];
    };
    auto c2 = at(2), c3 = at(3);
    if (!c2 || !c3) return {};
    const int d = Low4(*c2);
    const int n = (static_cast<unsigned char>(*c3) - d) & 0x0F;
    std::string plain;
    for (int i = 1; i <= n; ++i) {
        auto lo = at(2 * i + 2), hi = at(2 * i + 3);
        if (!lo || !hi) break;
        plain.push_back(static_cast<char>((Low4(*hi) << 4) | Low4(*lo)));
    }
    return plain;
}

std::optional<std::string> ScrambleValue(std::string_view plain) {
    if (plain.size() > 15) return std::nullopt;
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> nibble(0, 15);
    std::uniform_int_distribution<int> coin(0, 1);
    // Stored characters are '@'..'O' (0x40-0x4F) or 'a'..'o' (0x61-0x6F); the
    // low nibble carries the data, the row is filler. 0x60 (a backquote) is
    // avoided by taking the first row for a zero nibble.
    auto stored = [&](int low) {
        int high = (low != 0 && coin(gen)) ? 0x60 : 0x40;
        return static_cast<char>(high | (low & 0x0F));
    };
    const int d = nibble(gen);
    const int n = static_cast<int>(plain.size());
    std::string out = "#";
    out.push_back(stored(d));
    out.push_back(stored((n + d) & 0x0F));
    for (char c : plain) {
        auto u = static_cast<unsigned char>(c);
        out.push_back(stored(u & 0x0F));
        out.push_back(stored(u >> 4));
    }
    const int filler = nibble(gen) % 4;
    for (int i = 0; i < filler; ++i) out.push_back(stored(nibble(gen)));
    out.push_back('#');
    return out;
}

}  // namespace xfr::archive
