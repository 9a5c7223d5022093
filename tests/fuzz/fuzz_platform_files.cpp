// Ini and registry files of any content: reading never fails, and a value
// written can be read back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/codepage.hpp"
#include "platform/ini.hpp"
#include "platform/installation.hpp"
#include "platform/registry.hpp"

namespace fs = std::filesystem;
using namespace xfr::platform;

namespace {

const fs::path& Folder() {
    static const fs::path folder = [] {
        std::string tmpl = (fs::temp_directory_path() / "xfrfuzz.XXXXXX").string();
        return fs::path(::mkdtemp(tmpl.data()));
    }();
    return folder;
}

void Write(const fs::path& p, std::string_view data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);

    const fs::path reg_file = Folder() / "system.reg";
    Write(reg_file, data);
    Registry reg(reg_file);
    (void)reg.GetString("HKEY_LOCAL_MACHINE\\A", "v");
    (void)reg.GetString("HKLM\\A\\B", "");
    if (reg.SetString("HKLM\\A", "v", "written \"value\" \\ end")) {
        if (reg.GetString("HKEY_LOCAL_MACHINE\\a", "V") != "written \"value\" \\ end") std::abort();
    }

    const fs::path ini_file = Folder() / "file.ini";
    Write(ini_file, data);
    (void)ReadProfileString(ini_file, "Drive", "DbUtenti", "d", 100);
    (void)ReadProfileString(ini_file, "", "", "", 0);
    if (WriteProfileString(ini_file, "Fuzz Section", "Key", "value 1")) {
        if (ReadProfileString(ini_file, "fuzz section", "KEY", "<none>") != "value 1") std::abort();
    }

    (void)WildcardMatch(data.substr(0, size / 2), data.substr(size / 2));
    const std::string utf8 = Cp1252ToUtf8(data);
    if (Utf8ToCp1252(utf8) != data) std::abort();
    (void)Utf8ToCp1252(data);
    return 0;
}
