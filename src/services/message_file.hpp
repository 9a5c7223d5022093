#pragma once
// Loading of the suite's message file MSGTAB.BTR into a message table.
#include <filesystem>
#include <functional>
#include <vector>

namespace xfr::btrieve {
class Engine;
}

namespace xfr::services {

class ClsMsg;
class MessageTable;

// Empties `table`, then reads the message file `path` read-only in key order
// (first, then next, 4096-byte data buffer) and adds one message per record.
// A missing file leaves the table empty. Gives the status that ended the read
// (9 at the normal end of the file).
int LoadMessages(btrieve::Engine& engine, const std::filesystem::path& path, MessageTable& table);

// The same read into a list, in key order (the catalogue tools print it).
int LoadMessages(btrieve::Engine& engine, const std::filesystem::path& path,
                 std::vector<ClsMsg>& messages);

// The loader the catalogue calls for the message file of its tables folder:
// LoadMessages through `engine` into `table`.
std::function<void(const std::filesystem::path&)> MessageLoader(btrieve::Engine& engine,
                                                                MessageTable& table);

}  // namespace xfr::services
