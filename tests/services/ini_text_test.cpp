// Reading one setting from the text of a settings file held in memory.
#include "services/ini_text.hpp"

#include <gtest/gtest.h>

namespace xfr::services {
namespace {

struct IniCase {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> value;
};

TEST(ReadIniText, FindsTheKeyOnlyInTheWantedSection) {
    const IniCase cases[] = {
        {"plain", "[Instance]\r\nName=X1\r\n", "Instance", "Name", "X1"},
        {"no rows", "", "Instance", "Name", std::nullopt},
        {"key before any section header", "Name=A\r\n[Instance]\r\nOther=1\r\n", "Instance", "Name",
         std::nullopt},
        {"key in another section", "[Other]\r\nName=A\r\n[Instance]\r\n", "Instance", "Name",
         std::nullopt},
        {"a later section ends the wanted one", "[Instance]\r\n[Next]\r\nName=A\r\n", "Instance",
         "Name", std::nullopt},
        {"headers and keys differing in case", "[INSTANCE]\r\nNAME=A\r\n", "instance", "name", "A"},
        {"the wanted section may come back", "[i]\r\na=1\r\n[j]\r\n[I]\r\nb=2\r\n", "I", "b", "2"},
        {"'=' inside the value", "[s]\r\npwd=a=b==c\r\n", "s", "pwd", "a=b==c"},
        {"last line without a line end", "[s]\r\nk=v", "s", "k", "v"},
        {"lines and parts are trimmed", "  [s]  \r\n\t k \t=  v w  \r\n", "s", "k", "v w"},
        {"empty value is found", "[s]\r\nk=\r\n", "s", "k", ""},
        {"the first match wins", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "1"},
        {"lines without '=' are ignored", "[s]\r\nk\r\nkey=3\r\n", "s", "k", std::nullopt},
        {"the key is the whole part before the first '='", "[s]\r\nkk=1\r\nk x=2\r\n", "s", "k",
         std::nullopt},
        {"lines ending in LF alone", "[s]\nk=v\n", "s", "k", "v"},
        {"a header must close its bracket", "[s]\r\n[t\r\nk=v\r\n", "s", "k", "v"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadIniText(c.text, c.section, c.key), c.value) << c.what;
    }
}

}  // namespace
}  // namespace xfr::services
