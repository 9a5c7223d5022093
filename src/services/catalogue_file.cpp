#include "services/catalogue_file.hpp"

#include <algorithm>

namespace xfr::services {

int16_t CatalogueFile::Open(const std::filesystem::path& path, int8_t mode) {
    Close();
    std::string key = path.string();
    key.push_back('\0');
    if (key.size() > 255) return btrieve::kInvalidFileName;
    std::string data;
    uint32_t len = 0;
    int16_t status = engine_.Call(btrieve::kOpOpen, pos_block_, data.data(), &len, key.data(),
                                  static_cast<uint8_t>(key.size()), mode);
    open_ = status == 0;
    return status;
}

int16_t CatalogueFile::Create(const std::filesystem::path& path, std::string spec) {
    Close();
    std::string key = path.string();
    key.push_back('\0');
    if (key.size() > 255) return btrieve::kInvalidFileName;
    auto len = static_cast<uint32_t>(spec.size());
    char block[btrieve::kPositionBlockSize] = {};
    return engine_.Call(btrieve::kOpCreate, block, spec.data(), &len, key.data(),
                        static_cast<uint8_t>(key.size()), 0);
}

int16_t CatalogueFile::Close() {
    if (!open_) return 0;
    open_ = false;
    uint32_t len = 0;
    char key[1] = {};
    char data[1] = {};
    return engine_.Call(btrieve::kOpClose, pos_block_, data, &len, key, 0, 0);
}

int16_t CatalogueFile::Call(uint16_t operation, std::string& data, std::string& key,
                            int8_t key_number) {
    auto len = static_cast<uint32_t>(data.size());
    const std::size_t capacity = data.size();
    int16_t status =
        engine_.Call(operation, pos_block_, data.data(), &len, key.data(),
                     static_cast<uint8_t>(std::min<std::size_t>(key.size(), 255)), key_number);
    if (len < capacity) data.resize(len);
    return status;
}

}  // namespace xfr::services
