#pragma once
// The conversion library: binary images of numbers as the archives store
// them, character replacement, the blank test and the key sort of fixed-size
// records. Images are single-byte texts in std::string.
//
// Integer images are little-endian two's complement; real images are IEEE 754
// single and double precision, little-endian. Each MK routine and its CV
// partner are exact inverses (a NaN keeps its bits).
// Module: VUDU32.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xfr::platform {

std::string MKI(std::int16_t value);  // 2 bytes
std::string MKL(std::int32_t value);  // 4 bytes
std::string MKS(float value);         // 4 bytes
std::string MKD(double value);        // 8 bytes

// The number of an image. Only the first 2, 4 or 8 bytes are read; an image
// shorter than that reads as though the missing bytes were zero.
std::int16_t CVI(std::string_view image);
std::int32_t CVL(std::string_view image);
float CVS(std::string_view image);
double CVD(std::string_view image);

// Replaces every occurrence of `find` in `text` with `replacement`, in place
// (NUL by blank for record data, blank by underscore for a file name).
void ReplaceChar(std::string& text, char find, char replacement);

// -1 when the text is empty or holds only blanks and NULs, 0 otherwise.
int CSNull(std::string_view text);

// One key of a key sort. Its 16-byte image is three little-endian 32-bit
// numbers (byte offset in the record, byte length, 0) and 4 zero bytes.
struct KeyDescription {
    std::int32_t offset = 0;
    std::int32_t length = 0;
    std::int32_t reserved = 0;

    static constexpr std::size_t kImageSize = 16;
    std::string Image() const;
    // The description of the first 16 bytes of `image` (shorter images give
    // zeros for the missing bytes).
    static KeyDescription FromImage(std::string_view image);
};

// Sorts `count` records of `record_size` bytes starting at `records` in
// place, ascending by the keys in turn (bytes compared as unsigned values);
// records with equal keys keep their order. Gives false, and leaves the
// records as they are, when a key lies outside the record or has no length.
bool KeySort(void* records, std::size_t count, std::size_t record_size,
             std::span<const KeyDescription> keys);

// The same with the keys given as their 16-byte images, one after the other.
bool KeySort(void* records, std::size_t count, std::size_t record_size, std::string_view key_images,
             std::size_t key_count);

}  // namespace xfr::platform
