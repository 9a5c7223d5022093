#pragma once
// Registry values of the suite's installation.
// Module: Lib_REGISTRY.
#include <string>
#include <string_view>

#include "platform/registry.hpp"
#include "services/message_table.hpp"

namespace xfr::services {

// Key under which the suite records, per drive, its installation root folder.
inline constexpr std::string_view kInstallRootKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\VudeDoruzUved_Udod\\InstalledProcInfo\\RootPath";

// The installation root folder of the suite on `drive` ("X:"): the registry
// value named by the drive. Empty when there is none; the user is then warned
// that nothing has been installed on that drive.
std::string ReadInstallRoot(const platform::Registry& registry, std::string_view drive,
                            MessageTable& messages);

}  // namespace xfr::services
