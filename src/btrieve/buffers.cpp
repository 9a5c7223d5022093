#include "btrieve/buffers.hpp"

#include <algorithm>
#include <cstring>

#include "btrieve/btrcall.hpp"

namespace xfr::btrieve {
namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

uint8_t SegmentSpec::EffectiveType() const {
    if (flags & kKeyExtendedType) return type;
    return (flags & kKeyBinary) ? kTypeUnsignedBinary : kTypeString;
}

int FileSpec::KeyIndex(int key_number) const {
    if (key_number < 0) return -1;
    if (!(file_flags & kFileManualKeyNumbers)) {
        return key_number < static_cast<int>(keys.size()) ? key_number : -1;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].number == key_number) return static_cast<int>(i);
    }
    return -1;
}

uint16_t KeySpec::Length() const {
    uint32_t total = 0;
    for (const auto& s : segments) total += s.length;
    return static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
}

AcsSpec UpperAcs() {
    AcsSpec acs;
    acs.name = "UPPER   ";
    for (int i = 0; i < 256; ++i) {
        acs.map[i] = static_cast<uint8_t>((i >= 'a' && i <= 'z') ? i - 'a' + 'A' : i);
    }
    return acs;
}

int16_t ParseCreateBuffer(const uint8_t* data, std::size_t length, FileSpec* out) {
    if (data == nullptr || out == nullptr || length < kFileSpecSize) return kDataBufferTooShort;
    FileSpec spec;
    spec.record_length = Get16(data);
    spec.page_size = Get16(data + 2);
    const uint16_t key_count = Get16(data + 4);
    spec.file_flags = Get16(data + 10);
    spec.reserved = data[13];
    spec.preallocation = Get16(data + 14);
    if (spec.record_length == 0) return kInvalidRecordLength;
    if (spec.page_size == 0) return kPageSizeError;
    if (key_count > kMaxKeys) return kNumberOfKeys;

    std::size_t offset = kFileSpecSize;
    std::size_t segment_total = 0;
    int acs_needed = 0;
    for (uint16_t k = 0; k < key_count; ++k) {
        KeySpec key;
        key.number = static_cast<uint8_t>(k);
        for (;;) {
            if (offset + kKeySpecSize > length) return kDataBufferTooShort;
            if (++segment_total > kMaxSegments) return kNumberOfKeys;
            const uint8_t* p = data + offset;
            offset += kKeySpecSize;
            SegmentSpec seg;
            seg.position = Get16(p);
            seg.length = Get16(p + 2);
            seg.flags = Get16(p + 4);
            seg.type = p[10];
            seg.null_value = p[11];
            seg.key_number = p[14];
            seg.acs_number = p[15];
            if (seg.length == 0) return kInvalidKeyLength;
            if (seg.position == 0 ||
                static_cast<uint32_t>(seg.position) + seg.length - 1 > spec.record_length) {
                return kInvalidKeyPosition;
            }
            if (seg.flags & kKeyAlternate) {
                acs_needed = std::max(acs_needed, seg.acs_number + 1);
            }
            if (key.segments.empty()) key.flags = seg.flags;
            key.segments.push_back(seg);
            if (!(seg.flags & kKeySegmented)) break;
        }
        if (key.Length() > kMaxKeyLength) return kInvalidKeyLength;
        if (spec.file_flags & kFileManualKeyNumbers) {
            key.number = key.segments.front().key_number;
            if (key.number >= kMaxKeys) return kInvalidKeyNumber;
            for (const KeySpec& other : spec.keys) {
                if (other.number == key.number) return kInvalidKeyNumber;
            }
        }
        spec.keys.push_back(std::move(key));
    }
    for (int a = 0; a < acs_needed; ++a) {
        if (offset + kAcsSize > length) return kInvalidAcs;
        const uint8_t* p = data + offset;
        offset += kAcsSize;
        if (p[0] != kAcsSignature) return kInvalidAcs;
        AcsSpec acs;
        acs.name.assign(reinterpret_cast<const char*>(p + 1), 8);
        std::memcpy(acs.map.data(), p + 9, 256);
        spec.acs.push_back(std::move(acs));
    }
    *out = std::move(spec);
    return kOk;
}

std::vector<uint8_t> BuildCreateBuffer(const FileSpec& spec, uint32_t record_count,
                                       const std::vector<uint32_t>* unique_counts) {
    std::vector<uint8_t> out;
    Put16(out, spec.record_length);
    Put16(out, spec.page_size);
    Put16(out, static_cast<uint16_t>(spec.keys.size()));
    Put32(out, record_count);
    Put16(out, spec.file_flags);
    out.push_back(0);
    out.push_back(spec.reserved);
    Put16(out, spec.preallocation);
    for (std::size_t k = 0; k < spec.keys.size(); ++k) {
        const KeySpec& key = spec.keys[k];
        const uint32_t unique =
            (unique_counts && k < unique_counts->size()) ? (*unique_counts)[k] : 0;
        for (const SegmentSpec& seg : key.segments) {
            Put16(out, seg.position);
            Put16(out, seg.length);
            Put16(out, seg.flags);
            Put32(out, unique);
            out.push_back(seg.type);
            out.push_back(seg.null_value);
            out.push_back(0);
            out.push_back(0);
            out.push_back(key.number);
            out.push_back(seg.acs_number);
        }
    }
    for (const AcsSpec& acs : spec.acs) {
        out.push_back(kAcsSignature);
        std::string name = acs.name;
        name.resize(8, ' ');
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), acs.map.begin(), acs.map.end());
    }
    return out;
}

std::size_t ExtendedDescriptor::ExtractedLength() const {
    std::size_t total = 6;
    for (const auto& f : fields) total += f.length;
    return total;
}

int16_t ParseExtendedDescriptor(const uint8_t* data, std::size_t length, ExtendedDescriptor* out) {
    if (data == nullptr || out == nullptr || length < 8) return kDataBufferTooShort;
    ExtendedDescriptor d;
    d.descriptor_length = Get16(data);
    if (d.descriptor_length > length) return kDataBufferTooShort;
    if (data[2] == 'U' && data[3] == 'C') {
        d.use_current = true;
    } else if (data[2] == 'E' && data[3] == 'G') {
        d.use_current = false;
    } else {
        return kIncorrectDescriptor;
    }
    d.reject_count = Get16(data + 4);
    const uint16_t term_count = Get16(data + 6);
    std::size_t offset = 8;
    for (uint16_t t = 0; t < term_count; ++t) {
        if (offset + 7 > length) return kIncorrectDescriptor;
        const uint8_t* p = data + offset;
        FilterTerm term;
        term.type = p[0];
        term.length = Get16(p + 1);
        term.offset = Get16(p + 3);
        term.comparison = p[5];
        term.connector = p[6];
        offset += 7;
        const uint8_t base = term.comparison & 0x1F;
        if (base < kCmpEqual || base > kCmpLessOrEqual) return kIncorrectDescriptor;
        if (term.length == 0) return kIncorrectDescriptor;
        const bool last = (t + 1 == term_count);
        if (last ? term.connector != kConnectorLast
                 : (term.connector != kConnectorAnd && term.connector != kConnectorOr)) {
            return kIncorrectDescriptor;
        }
        if (term.comparison & kCmpField) {
            if (offset + 2 > length) return kIncorrectDescriptor;
            term.other_offset = Get16(data + offset);
            offset += 2;
        } else {
            if (offset + term.length > length) return kIncorrectDescriptor;
            term.value.assign(data + offset, data + offset + term.length);
            offset += term.length;
        }
        d.terms.push_back(std::move(term));
    }
    if (offset + 4 > length) return kIncorrectDescriptor;
    d.max_records = Get16(data + offset);
    const uint16_t field_count = Get16(data + offset + 2);
    offset += 4;
    if (d.max_records == 0 || field_count == 0) return kIncorrectDescriptor;
    for (uint16_t f = 0; f < field_count; ++f) {
        if (offset + 4 > length) return kIncorrectDescriptor;
        ExtractField field;
        field.length = Get16(data + offset);
        field.offset = Get16(data + offset + 2);
        offset += 4;
        d.fields.push_back(field);
    }
    if (d.descriptor_length < offset) return kIncorrectDescriptor;
    if (d.ExtractedLength() > 0xFFFF + 6u) return kIncorrectDescriptor;
    *out = std::move(d);
    return kOk;
}

}  // namespace xfr::btrieve
