#pragma once
#include <cstdint>
#include <string>

namespace xfr::tools {

// "status 5 (duplicate key value)": a record-manager status with its meaning.
std::string DescribeStatus(int16_t status);

}  // namespace xfr::tools
