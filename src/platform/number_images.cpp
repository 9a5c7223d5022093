// Module: VUDU32.
#include "platform/number_images.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

namespace xfr::platform {
namespace {

template <typename U>
std::string LittleEndianImage(U bits) {
    std::string out(sizeof(U), '\0');
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        out[i] = static_cast<char>(static_cast<unsigned char>(bits >> (8 * i)));
    }
    return out;
}

template <typename U>
U FromLittleEndian(std::string_view image) {
    U bits = 0;
    const std::size_t n = std::min(image.size(), sizeof(U));
    for (std::size_t i = 0; i < n; ++i) {
        bits |= static_cast<U>(static_cast<unsigned char>(image[i])) << (8 * i);
    }
    return bits;
}

}  // namespace

std::string MKI(std::int16_t value) { return LittleEndianImage(static_cast<std::uint16_t>(value)); }
std::string MKL(std::int32_t value) { return LittleEndianImage(static_cast<std::uint32_t>(value)); }
std::string MKS(float value) { return LittleEndianImage(std::bit_cast<std::uint32_t>(value)); }
std::string MKD(double value) { return LittleEndianImage(std::bit_cast<std::uint64_t>(value)); }

std::int16_t CVI(std::string_view image) {
    return static_cast<std::int16_t>(FromLittleEndian<std::uint16_t>(image));
}
std::int32_t CVL(std::string_view image) {
    return static_cast<std::int32_t>(FromLittleEndian<std::uint32_t>(image));
}
float CVS(std::string_view image) {
    return std::bit_cast<float>(FromLittleEndian<std::uint32_t>(image));
}
double CVD(std::string_view image) {
    return std::bit_cast<double>(FromLittleEndian<std::uint64_t>(image));
}

void ReplaceChar(std::string& text, char find, char replacement) {
    std::replace(text.begin(), text.end(), find, replacement);
}

int CSNull(std::string_view text) {
    return text.find_first_not_of(std::string_view(" \0", 2)) == std::string_view::npos ? -1 : 0;
}

std::string KeyDescription::Image() const {
    return MKL(offset) + MKL(length) + MKL(reserved) + std::string(4, '\0');
}

KeyDescription KeyDescription::FromImage(std::string_view image) {
    auto field = [&](std::size_t at) {
        return at < image.size() ? CVL(image.substr(at, 4)) : std::int32_t{0};
    };
    return KeyDescription{field(0), field(4), field(8)};
}

bool KeySort(void* records, std::size_t count, std::size_t record_size,
             std::span<const KeyDescription> keys) {
    for (const KeyDescription& k : keys) {
        if (k.offset < 0 || k.length <= 0 ||
            static_cast<std::size_t>(k.offset) + static_cast<std::size_t>(k.length) > record_size) {
            return false;
        }
    }
    if (count < 2 || record_size == 0) return true;
    auto* base = static_cast<unsigned char*>(records);
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const unsigned char* ra = base + a * record_size;
        const unsigned char* rb = base + b * record_size;
        for (const KeyDescription& k : keys) {
            int c = std::memcmp(ra + k.offset, rb + k.offset, static_cast<std::size_t>(k.length));
            if (c != 0) return c < 0;
        }
        return false;
    });
    std::vector<unsigned char> sorted(count * record_size);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(sorted.data() + i * record_size, base + order[i] * record_size, record_size);
    }
    std::memcpy(base, sorted.data(), sorted.size());
    return true;
}

bool KeySort(void* records, std::size_t count, std::size_t record_size, std::string_view key_images,
             std::size_t key_count) {
    if (key_images.size() < key_count * KeyDescription::kImageSize) return false;
    std::vector<KeyDescription> keys;
    keys.reserve(key_count);
    for (std::size_t i = 0; i < key_count; ++i) {
        keys.push_back(KeyDescription::FromImage(
            key_images.substr(i * KeyDescription::kImageSize, KeyDescription::kImageSize)));
    }
    return KeySort(records, count, record_size, keys);
}

}  // namespace xfr::platform
