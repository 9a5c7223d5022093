// libFuzzer target: the parsers of Create's file spec and of the
// extended operations' descriptor, and sequences of engine calls on a real
// file. The first byte modulo 3 chooses:
//   0  the rest is a Create buffer; a spec that parses must come
//      back unchanged through BuildCreateBuffer and a second parse;
//   1  the rest is an extended descriptor;
//   2  the rest drives up to 64 engine calls on a fresh file with a unique
//      integer key, a descending alternate-collating string key with
//      duplicates and a null zstring key; afterwards the file must pass the
//      integrity check.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "btrieve/buffers.hpp"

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

constexpr uint16_t kRecord = 16;

const std::string& FilePath() {
    static const std::string path = [] {
        // Memory-backed when possible: the engine syncs its files.
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "fuzz-btrieve-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl + "/f.btr";
    }();
    return path;
}

bt::FileSpec CallsSpec() {
    bt::FileSpec spec;
    spec.record_length = kRecord;
    spec.page_size = 4096;
    spec.file_flags = bt::kFileVariable;
    auto key = [&](uint16_t pos, uint16_t len, uint16_t flags, uint8_t type) {
        bt::SegmentSpec seg;
        seg.position = pos;
        seg.length = len;
        seg.flags = static_cast<uint16_t>(flags | bt::kKeyExtendedType);
        seg.type = type;
        bt::KeySpec k;
        k.number = static_cast<uint8_t>(spec.keys.size());
        k.flags = seg.flags;
        k.segments.push_back(seg);
        spec.keys.push_back(k);
    };
    key(1, 4, bt::kKeyModifiable, bt::kTypeInteger);
    key(5, 6, bt::kKeyDuplicates | bt::kKeyModifiable | bt::kKeyAlternate | bt::kKeyDescending,
        bt::kTypeString);
    key(11, 6, bt::kKeyDuplicates | bt::kKeyModifiable | bt::kKeyNullAll, bt::kTypeZstring);
    spec.acs.push_back(bt::UpperAcs());
    return spec;
}

void EngineCalls(const uint8_t* data, std::size_t size) {
    const std::string& path = FilePath();
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path(), ec))
        std::filesystem::remove(e.path(), ec);
    {
        bt::Engine engine;
        char pos[bt::kPositionBlockSize] = {};
        std::vector<uint8_t> create = bt::BuildCreateBuffer(CallsSpec());
        std::string name = path + '\0';
        uint32_t len = static_cast<uint32_t>(create.size());
        if (engine.Call(bt::kOpCreate, pos, create.data(), &len, name.data(),
                        static_cast<uint8_t>(name.size()), 0) != bt::kOk)
            std::abort();
        len = 0;
        if (engine.Call(bt::kOpOpen, pos, nullptr, &len, name.data(),
                        static_cast<uint8_t>(name.size()), 0) != bt::kOk)
            std::abort();
        static const uint16_t kOps[] = {bt::kOpInsert,
                                        bt::kOpUpdate,
                                        bt::kOpDelete,
                                        bt::kOpGetEqual,
                                        bt::kOpGetNext,
                                        bt::kOpGetPrevious,
                                        bt::kOpGetGreater,
                                        bt::kOpGetGreaterOrEqual,
                                        bt::kOpGetLess,
                                        bt::kOpGetLessOrEqual,
                                        bt::kOpGetFirst,
                                        bt::kOpGetLast,
                                        bt::kOpGetPosition,
                                        bt::kOpGetDirect,
                                        bt::kOpStepNext,
                                        bt::kOpStepFirst,
                                        bt::kOpStepLast,
                                        bt::kOpStepPrevious,
                                        bt::kOpGetNextExtended,
                                        bt::kOpStepNextExtended,
                                        bt::kOpUnlock,
                                        bt::kOpGetEqual + bt::kOpGetKeyBias,
                                        bt::kOpGetGreaterOrEqual + bt::kOpGetKeyBias,
                                        bt::kOpStat};
        std::size_t at = 0;
        for (int calls = 0; calls < 64 && at + 2 <= size; ++calls) {
            const uint8_t selector = data[at++];
            const uint8_t arg = data[at++];
            uint16_t op = kOps[selector % std::size(kOps)];
            if (selector & 0x80) op = static_cast<uint16_t>(op + bt::kMultipleNoWaitLock);
            // Operands: the data buffer and the key come from the input.
            const std::size_t want = (arg & 0x3F) + 1;
            const std::size_t take = std::min(want, size - at);
            std::vector<uint8_t> buffer(data + at, data + at + take);
            at += take;
            buffer.resize(std::max<std::size_t>(buffer.size(), 512), 0);
            uint32_t data_len = static_cast<uint32_t>((op == bt::kOpInsert || op == bt::kOpUpdate)
                                                          ? std::max<std::size_t>(take, 1)
                                                          : buffer.size());
            uint8_t key[64] = {};
            std::memcpy(key, buffer.data(), std::min<std::size_t>(take, sizeof key));
            int8_t key_number = static_cast<int8_t>((arg >> 6) == 3 ? -1 : (arg >> 6));
            engine.Call(op, pos, buffer.data(), &data_len, key, static_cast<uint8_t>(sizeof key),
                        key_number);
        }
        len = 0;
        engine.Call(bt::kOpClose, pos, nullptr, &len, nullptr, 0, 0);
    }
    std::string report;
    if (bt::VerifyFile(path, &report) != bt::kOk || !report.empty()) {
        std::fprintf(stderr, "integrity check failed:\n%s\n", report.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0:
            CreateSpec(data + 1, size - 1);
            break;
        case 1:
            Descriptor(data + 1, size - 1);
            break;
        default:
            EngineCalls(data + 1, size - 1);
            break;
    }
    return 0;
}
