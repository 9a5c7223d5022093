#include "btrieve/collate.hpp"

#include <array>
#include <cstring>

namespace xfr::btrieve {
namespace {

const std::array<uint8_t, 256>& AsciiUpper() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[i] = static_cast<uint8_t>((i >= 'a' && i <= 'z') ? i - 'a' + 'A' : i);
        }
        return t;
    }();
    return table;
}

// Variable-length text (zstring, lstring) is written so that no encoding is a
// prefix of another: NUL becomes 00 FF and the text ends with 00 00. Byte order
// of the encodings is then the order of the texts, shorter prefix first.
void AppendEscapedText(const uint8_t* v, std::size_t n, const uint8_t* map, std::string* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = map ? map[v[i]] : v[i];
        out->push_back(static_cast<char>(b));
        if (b == 0) out->push_back(static_cast<char>(0xFF));
    }
    out->push_back('\0');
    out->push_back('\0');
}

void AppendReversed(const uint8_t* v, std::size_t n, std::string* out) {
    const std::size_t start = out->size();
    out->resize(start + n);
    char* to = out->data() + start;
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<char>(v[n - 1 - i]);
}

// Sign byte, then digit bytes, complemented for negative values so that a
// larger magnitude sorts lower.
void AppendSignedDigits(bool negative, const std::string& digits, std::string* out) {
    out->push_back(negative ? '\0' : '\1');
    for (char c : digits) out->push_back(negative ? static_cast<char>(~c) : c);
}

void EncodeValue(uint8_t type, const uint8_t* v, std::size_t n, const uint8_t* map,
                 std::string* out) {
    switch (type) {
        case kTypeInteger:
        case kTypeAutoincrement:
        case kTypeCurrency: {
            const std::size_t start = out->size();
            AppendReversed(v, n, out);
            if (n > 0) (*out)[start] = static_cast<char>((*out)[start] ^ 0x80);
            return;
        }
        case kTypeUnsignedBinary:
        case kTypeLogical:
        case kTypeTimestamp:
            AppendReversed(v, n, out);
            return;
        case kTypeFloat: {
            if (n != 4 && n != 8) break;
            const std::size_t start = out->size();
            AppendReversed(v, n, out);
            const bool negative = (v[n - 1] & 0x80) != 0;
            if (negative) {
                for (std::size_t i = start; i < out->size(); ++i) (*out)[i] = ~(*out)[i];
            } else {
                (*out)[start] = static_cast<char>((*out)[start] ^ 0x80);
            }
            return;
        }
        case kTypeBfloat: {
            if (n != 4 && n != 8) break;
            const uint8_t exponent = v[n - 1];
            if (exponent == 0) {
                out->push_back('\1');
                out->append(n, '\0');
                return;
            }
            const bool negative = (v[n - 2] & 0x80) != 0;
            std::string mag;
            mag.push_back(static_cast<char>(exponent));
            mag.push_back(static_cast<char>(v[n - 2] & 0x7F));
            for (std::size_t i = n - 2; i > 0; --i) mag.push_back(static_cast<char>(v[i - 1]));
            out->push_back(negative ? '\0' : '\2');
            for (char c : mag) out->push_back(negative ? static_cast<char>(~c) : c);
            return;
        }
        case kTypeDate:
            if (n != 4) break;
            out->push_back(static_cast<char>(v[3]));
            out->push_back(static_cast<char>(v[2]));
            out->push_back(static_cast<char>(v[1]));
            out->push_back(static_cast<char>(v[0]));
            return;
        case kTypeTime:
            if (n != 4) break;
            AppendReversed(v, n, out);
            return;
        case kTypeDecimal:
        case kTypeMoney: {
            // Packed decimal: two digits a byte, the last nibble is the sign.
            const uint8_t sign = v[n - 1] & 0x0F;
            std::string digits(reinterpret_cast<const char*>(v), n);
            digits.back() = static_cast<char>(digits.back() & 0xF0);
            bool zero = true;
            for (char c : digits) zero = zero && c == 0;
            AppendSignedDigits(!zero && (sign == 0x0D || sign == 0x0B), digits, out);
            return;
        }
        case kTypeNumeric: {
            // ASCII digits, the sign over-punched on the last one.
            std::string digits;
            bool negative = false;
            for (std::size_t i = 0; i < n; ++i) {
                uint8_t c = v[i];
                int d = 0;
                if (c >= '0' && c <= '9') {
                    d = c - '0';
                } else if (i + 1 == n) {
                    if (c == '{') {
                        d = 0;
                    } else if (c >= 'A' && c <= 'I') {
                        d = c - 'A' + 1;
                    } else if (c == '}') {
                        negative = true;
                    } else if (c >= 'J' && c <= 'R') {
                        negative = true;
                        d = c - 'J' + 1;
                    }
                }
                digits.push_back(static_cast<char>('0' + d));
            }
            bool zero = digits.find_first_not_of('0') == std::string::npos;
            AppendSignedDigits(negative && !zero, digits, out);
            return;
        }
        case kTypeLstring: {
            const std::size_t len = n == 0 ? 0 : std::min<std::size_t>(v[0], n - 1);
            AppendEscapedText(v + 1, len, map, out);
            return;
        }
        case kTypeZstring: {
            const void* nul = std::memchr(v, 0, n);
            const std::size_t len = nul ? static_cast<const uint8_t*>(nul) - v : n;
            AppendEscapedText(v, len, map, out);
            return;
        }
        default:
            break;
    }
    // Strings and every type without a numeric collation: byte by byte,
    // through the collating map when there is one.
    const std::size_t start = out->size();
    out->append(reinterpret_cast<const char*>(v), n);
    if (map) {
        char* to = out->data() + start;
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<char>(map[v[i]]);
    }
}

const uint8_t* SegmentMap(const SegmentSpec& seg, const FileSpec& file) {
    if (seg.flags & kKeyAlternate) {
        if (seg.acs_number < file.acs.size()) return file.acs[seg.acs_number].map.data();
        return AsciiUpper().data();
    }
    if (seg.flags & kKeyCaseInsensitive) return AsciiUpper().data();
    return nullptr;
}

bool IsTextType(uint8_t type) {
    return type == kTypeString || type == kTypeLstring || type == kTypeZstring;
}

}  // namespace

void NormaliseSegment(const SegmentSpec& seg, const FileSpec& file, const uint8_t* v,
                      std::string* out) {
    const uint8_t type = seg.EffectiveType();
    const uint8_t* map = IsTextType(type) ? SegmentMap(seg, file) : nullptr;
    const std::size_t start = out->size();
    EncodeValue(type, v, seg.length, map, out);
    if (seg.flags & kKeyDescending) {
        for (std::size_t i = start; i < out->size(); ++i) (*out)[i] = ~(*out)[i];
    }
}

void NormaliseKey(const KeySpec& key, const FileSpec& file, const uint8_t* raw, std::string* out) {
    out->clear();
    std::size_t offset = 0;
    for (const SegmentSpec& seg : key.segments) {
        NormaliseSegment(seg, file, raw + offset, out);
        offset += seg.length;
    }
}

void ExtractKey(const KeySpec& key, const uint8_t* record, std::string* raw) {
    raw->clear();
    for (const SegmentSpec& seg : key.segments) {
        raw->append(reinterpret_cast<const char*>(record) + seg.position - 1, seg.length);
    }
}

bool IsNullKey(const KeySpec& key, const uint8_t* raw) {
    const bool all = (key.flags & kKeyNullAll) != 0;
    const bool any = (key.flags & kKeyNullAny) != 0;
    if (!all && !any) return false;
    std::size_t offset = 0;
    bool every_null = true;
    for (const SegmentSpec& seg : key.segments) {
        bool null = true;
        for (std::size_t i = 0; i < seg.length && null; ++i) {
            null = raw[offset + i] == seg.null_value;
        }
        offset += seg.length;
        if (null && any) return true;
        every_null = every_null && null;
    }
    return all && every_null;
}

int CompareTyped(uint8_t type, const uint8_t* a, const uint8_t* b, std::size_t length,
                 const AcsSpec* acs, bool nocase) {
    const uint8_t* map = nullptr;
    if (IsTextType(type)) {
        if (acs) {
            map = acs->map.data();
        } else if (nocase) {
            map = AsciiUpper().data();
        }
    }
    std::string na, nb;
    EncodeValue(type, a, length, map, &na);
    EncodeValue(type, b, length, map, &nb);
    const int c = na.compare(nb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace xfr::btrieve
