#pragma once
// A record-manager file as the catalogue loader, the catalogue tools and the
// message-file loader use it: one position block, strings as data and key
// buffers.
#include <cstdint>
#include <filesystem>
#include <string>

#include "btrieve/btrcall.hpp"

namespace xfr::services {

class CatalogueFile {
  public:
    explicit CatalogueFile(btrieve::Engine& engine) : engine_(engine) {}
    ~CatalogueFile() { Close(); }
    CatalogueFile(const CatalogueFile&) = delete;
    CatalogueFile& operator=(const CatalogueFile&) = delete;

    // Open with the path followed by a NUL in the key buffer and the mode as
    // key number.
    int16_t Open(const std::filesystem::path& path, int8_t mode);
    // Create from a Create buffer (file and key specs); replaces an
    // existing file.
    int16_t Create(const std::filesystem::path& path, std::string spec);
    int16_t Close();
    bool IsOpen() const { return open_; }

    // One engine call on the open file. `data` is the data buffer: on entry its
    // size is the data length; on return it is cut to the length the engine
    // gives back. `key` keeps its size; its bytes are the engine's key buffer.
    int16_t Call(uint16_t operation, std::string& data, std::string& key, int8_t key_number);

  private:
    btrieve::Engine& engine_;
    char pos_block_[btrieve::kPositionBlockSize] = {};
    bool open_ = false;
};

}  // namespace xfr::services
