// The texts the SQL access reads from ServerConfig.ini: the settings reader,
// scrambled values and the connection-string parser (splitting, masking, the
// ODBC translation). Input: a section name, a key and the text, separated by
// the first two NULs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/sql_scramble.hpp"
#include "archive/sql_session.hpp"
#include "services/ini_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t a = in.find('\0');
    std::size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
    std::string_view section = in.substr(0, a);
    std::string_view key = a == std::string_view::npos ? "" : in.substr(a + 1, b - a - 1);
    std::string_view text = b == std::string_view::npos ? in : in.substr(b + 1);

    auto value = xfr::services::ReadIniText(text, section, key);
    std::string plain = xfr::archive::UnscrambleValue(value.value_or(std::string(text)));
    if (auto s = xfr::archive::ScrambleValue(plain)) {
        if (xfr::archive::UnscrambleValue(*s) != plain) __builtin_trap();
    }
    std::string masked = xfr::archive::MaskConnectionPassword(text);
    // Masking keeps the pieces: splitting the masked text gives as many pairs.
    if (xfr::archive::SplitConnectionString(masked).size() !=
        xfr::archive::SplitConnectionString(text).size()) {
        __builtin_trap();
    }
    (void)xfr::archive::OdbcConnectionString(text);
    return 0;
}
