#include "services/message_file.hpp"

#include <string>

#include "btrieve/btrcall.hpp"
#include "services/catalogue_file.hpp"
#include "services/message_table.hpp"

namespace xfr::services {

int LoadMessages(btrieve::Engine& engine, const std::filesystem::path& path,
                 std::vector<ClsMsg>& messages) {
    constexpr std::size_t kDataLength = 4096;
    messages.clear();
    CatalogueFile file(engine);
    int16_t status = file.Open(path, btrieve::kOpenReadOnly);
    if (status != 0) return status;
    std::string key(4, '\0');
    std::string data(kDataLength, '\0');
    status = file.Call(btrieve::kOpGetFirst, data, key, 0);
    while (status == 0) {
        ClsMsg msg;
        if (msg.ReadMessage(data)) messages.push_back(std::move(msg));
        data.assign(kDataLength, '\0');
        status = file.Call(btrieve::kOpGetNext, data, key, 0);
    }
    file.Close();
    return status;
}

int LoadMessages(btrieve::Engine& engine, const std::filesystem::path& path, MessageTable& table) {
    table.Clear();
    std::vector<ClsMsg> messages;
    const int status = LoadMessages(engine, path, messages);
    for (ClsMsg& m : messages) table.Add(std::move(m));
    return status;
}

std::function<void(const std::filesystem::path&)> MessageLoader(btrieve::Engine& engine,
                                                                MessageTable& table) {
    return
        [&engine, &table](const std::filesystem::path& path) { LoadMessages(engine, path, table); };
}

}  // namespace xfr::services
