// libFuzzer target: the parsers of Create's file specification and of the
// extended operations' descriptor. The first byte chooses the parser; the
// rest is the buffer. A specification that parses must come back unchanged
// through BuildCreateBuffer and a second parse.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "btrieve/specs.hpp"

namespace bt = xfr::btrieve;

namespace {

void CreateSpec(const uint8_t* data, std::size_t size) {
    bt::FileSpec spec;
    if (bt::ParseCreateBuffer(data, size, &spec) != bt::kOk) return;
    std::vector<uint8_t> built = bt::BuildCreateBuffer(spec);
    bt::FileSpec again;
    if (bt::ParseCreateBuffer(built.data(), built.size(), &again) != bt::kOk) std::abort();
    if (bt::BuildCreateBuffer(again) != built) std::abort();
    for (const auto& key : spec.keys) {
        if (key.segments.empty() || key.Length() > bt::kMaxKeyLength) std::abort();
        for (const auto& seg : key.segments)
            if (seg.position == 0 || seg.position + seg.length - 1 > spec.record_length)
                std::abort();
    }
}

void Descriptor(const uint8_t* data, std::size_t size) {
    bt::ExtendedDescriptor d;
    if (bt::ParseExtendedDescriptor(data, size, &d) != bt::kOk) return;
    if (d.descriptor_length > size) std::abort();
    // Every extracted record carries at least its length and position.
    if (d.ExtractedLength() < 6) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        Descriptor(data + 1, size - 1);
    else
        CreateSpec(data + 1, size - 1);
    return 0;
}
