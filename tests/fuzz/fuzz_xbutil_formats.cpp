// libFuzzer target: the two outside formats xbutil reads, the description
// file of -create and the sequential file of -load. The first byte chooses
// the format. The tool's sources are compiled in here, as the tool is an
// executable and not a library.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/xbutil/description.cpp"
#include "tools/xbutil/sequential.cpp"

namespace {

void Description(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    xfr::tools::AcsLoader no_files = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };
    xfr::tools::DescriptionResult r = xfr::tools::ParseDescription(text, no_files);
    if (!r.ok) {
        if (r.error.empty()) std::abort();
        return;
    }
    // What the parser accepts, the record manager must accept as well.
    std::vector<uint8_t> buffer = xfr::btrieve::BuildCreateBuffer(r.spec);
    xfr::btrieve::FileSpec spec;
    if (xfr::btrieve::ParseCreateBuffer(buffer.data(), buffer.size(), &spec) != 0) std::abort();
}

void Sequential(const uint8_t* data, std::size_t size) {
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return;
    xfr::tools::SequentialReader reader(in);
    std::string record;
    std::size_t total = 0;
    while (reader.Next(record) == xfr::tools::SequentialReader::Result::kRecord) {
        total += record.size();
        if (record.empty() || total > size) std::abort();
    }
    std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        Sequential(data + 1, size - 1);
    else
        Description(data + 1, size - 1);
    return 0;
}
