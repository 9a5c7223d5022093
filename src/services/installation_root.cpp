// Module: Lib_REGISTRY.
#include "services/installation_root.hpp"

namespace xfr::services {

std::string ReadInstallRoot(const platform::Registry& registry, std::string_view drive,
                            MessageTable& messages) {
    std::string root = registry.GetString(kInstallRootKey, drive).value_or("");
    if (root.empty()) {
        // "è" is byte 0xE8 in Windows-1252.
        messages.MsgBox("Nel drive " + std::string(drive) +
                            " non \xE8 stata eseguita nessuna installazione del programma",
                        platform::kMbOk | platform::kMbIconWarning);
    }
    return root;
}

}  // namespace xfr::services
