// Module: Lib_AREA.
#include "archive/archive_context.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "archive/number_helpers.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/ini.hpp"
#include "platform/installation.hpp"
#include "platform/number_images.hpp"
#include "services/message_table.hpp"

namespace xfr::archive {

// The archive numbers that get a work area, in the order CreateWorkAreas makes them; SelectArea
// counts this order from 1 when it is given an index instead of an archive (index 3 gives archive
// 10).
const std::array<int, 87> kWorkAreaArchives = {
    1,   5,   10,  15,  16,  17,  19,  23,  25,  26,  27,  29,  31,  32,  34,  39,  40,  44,
    49,  50,  62,  63,  70,  71,  72,  76,  78,  81,  82,  83,  84,  88,  92,  96,  97,  100,
    103, 109, 110, 122, 125, 128, 135, 139, 140, 155, 168, 201, 244, 255, 257, 258, 259, 280,
    281, 290, 299, 302, 315, 326, 332, 333, 361, 369, 801, 802, 803, 804, 806, 807, 808, 812,
    813, 814, 815, 816, 817, 818, 823, 827, 830, 831, 832, 833, 834, 835, 955};

ArchiveContext::ArchiveContext(btrieve::Engine& e, Catalogue& c, services::MessageTable& m,
                               ArchiveSettings s)
    : engine(e), catalogue(c), messages(m), settings(std::move(s)) {}

ArchiveContext::~ArchiveContext() = default;

// Releases the old areas first, so a second call rebuilds them all. Each area's bytes are twice
// the table's record length, and a negative length gives an empty buffer.
void ArchiveContext::CreateWorkAreas() {
    ReleaseWorkAreas();
    for (int archive : kWorkAreaArchives) {
        auto area = std::make_unique<WorkArea>();
        const int len = catalogue.TableRecordLength(archive);
        area->bytes.assign(static_cast<std::size_t>(std::max(0, len)) * 2, '\0');
        area->rs.Init(area->bytes.data(), len, archive, catalogue.FieldCount(archive), 0, 2);
        // The check calls back into this context, so an area must not outlive it; areas_ owns the
        // areas and goes with the context.
        area->rs.SetComboCheck([this](int a, int f, int l, const std::string& v) {
            return CheckComboValue(a, f, l, v);
        });
        areas_[archive] = std::move(area);
        order_.push_back(archive);
    }
    // Leaves archive 1 selected and buffer 1 set on every area.
    SelectArea(1, 1);
    SetBufferNumber(1);
}

void ArchiveContext::ReleaseWorkAreas() {
    areas_.clear();
    order_.clear();
    cached_ = nullptr;
    cached_archive_ = 0;
    cached_buffer_ = 0;
}

// A buffer of 0 or less means the current buffer number. An archive of 0 or less selects by index,
// and an index out of range gives nullptr. The last area selected is cached, and its buffer number
// is set again only when it differs.
ClsRs* ArchiveContext::SelectArea(int buffer, int archive, int index) {
    if (buffer <= 0) buffer = buffer_number_;
    if (archive <= 0) {
        if (index <= 0 || index > static_cast<int>(order_.size())) return nullptr;
        archive = order_[static_cast<std::size_t>(index - 1)];
    }
    if (cached_ && archive == cached_archive_) {
        if (cached_buffer_ != buffer) {
            cached_->SetNumBuffer(buffer);
            cached_buffer_ = buffer;
        }
        return cached_;
    }
    auto it = areas_.find(archive);
    if (it == areas_.end()) return nullptr;
    cached_ = &it->second->rs;
    cached_->SetNumBuffer(buffer);
    cached_archive_ = archive;
    cached_buffer_ = buffer;
    return cached_;
}

// An unknown archive gives unbound_, so callers always get a reference. This also moves the cached
// selection to that archive.
ClsRs& ArchiveContext::Area(int archive) {
    ClsRs* rs = SelectArea(buffer_number_, archive);
    return rs ? *rs : unbound_;
}

// Keeps the cache's buffer number in step, so SelectArea does not set the same buffer again.
void ArchiveContext::SetBufferNumber(int buffer) {
    buffer_number_ = buffer;
    for (auto& [n, area] : areas_) area->rs.SetNumBuffer(buffer);
    cached_buffer_ = buffer;
}

// The switches can only be turned on; false leaves an area's setting as it is.
void ArchiveContext::SetAreaSwitches(bool upper_case, bool no_zero) {
    for (auto& [n, area] : areas_) {
        if (upper_case) area->rs.SetUcaseString(true);
        if (no_zero) area->rs.SetNoWriteZero(true);
    }
}

// Grows both vectors to max(file, FileCount) + 1 entries and never shrinks them. For example, file
// 5 with 40 files gives 41 entries, indexes 0 to 40.
void ArchiveContext::GrowBlocks(int file) {
    const std::size_t need = static_cast<std::size_t>(std::max(file, catalogue.FileCount()) + 1);
    if (blocks_.size() < need) {
        blocks_.resize(need, std::array<char, 128>{});
        open_.resize(need, false);
    }
}

char* ArchiveContext::PositionBlock(int file) {
    if (file < 0) return nullptr;
    GrowBlocks(file);
    return blocks_[static_cast<std::size_t>(file)].data();
}

bool ArchiveContext::IsOpen(int file) const {
    return file >= 0 && static_cast<std::size_t>(file) < open_.size() &&
           open_[static_cast<std::size_t>(file)];
}

void ArchiveContext::SetOpen(int file, bool open) {
    if (file < 0) return;
    GrowBlocks(file);
    open_[static_cast<std::size_t>(file)] = open;
    // Closing a file clears its 128-byte position block.
    if (!open) blocks_[static_cast<std::size_t>(file)].fill('\0');
}

std::vector<int> ArchiveContext::OpenFiles() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < open_.size(); ++i) {
        if (open_[i]) out.push_back(static_cast<int>(i));
    }
    return out;
}

namespace {

// Strips trailing spaces and NULs only.
std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A rejected value as message 90073 shows it: binary values as numbers.
std::string ShownValue(const std::string& value, int type) {
    // Types 6, 7, 8, 9 and 28 are decoded from their binary images, and type 8 is rounded first.
    // Any other type is shown as stored.
    switch (type) {
        case 6:
            return std::to_string(platform::CVI(value));
        case 7:
            return PlainNumber(platform::CVS(value));
        case 8:
            return PlainNumber(FormatRound8(platform::CVD(value)));
        case 9:
            return std::to_string(platform::CVL(value));
        case 28:
            return PlainNumber(platform::CVD(value));
        default:
            return value;
    }
}

}  // namespace

std::string ArchiveContext::CheckComboValue(int archive, int field, int length,
                                            const std::string& value) {
    // The value passes unchanged when the archive has no table file or the catalogue has no
    // combos.
    if (catalogue.TableFile(archive) == 0 || catalogue.Combos().empty()) return value;
    const ComboEntry* entry = catalogue.FindCombo(archive, field);
    if (!entry) {
        if (!catalogue.TableSkipCombo(archive) && DebugMessagesEnabled(settings)) {
            messages.ShowMessage(90072, std::to_string(archive), std::to_string(field));
        }
        return value;
    }
    // Only entries whose check flag is '0' are enforced.
    if (entry->CheckFlag() != '0') return value;
    const std::string list = entry->List();
    if (length <= 0) return value;
    const std::size_t n = static_cast<std::size_t>(length);
    // The list is made of fixed slots of `length` characters, and a value must equal a whole slot
    // to pass. For example, length 2 and list "AABBCC" give the slots AA, BB and CC; compare takes
    // the whole value, so a value of another length never matches.
    for (std::size_t at = 0; at + n <= list.size(); at += n) {
        if (list.compare(at, n, value) == 0) return value;
    }
    // A list shorter than one slot gives nothing to replace with, so the value is kept.
    if (list.size() < n) return value;  // an empty list allows nothing to replace with
    if (DebugMessagesEnabled(settings)) {
        char num[8];
        // The archive is shown in 4 digits, modulo 10000; archive 5 gives "0005".
        std::snprintf(num, sizeof num, "%04d", archive % 10000);
        messages.ShowMessage(90073, TrimRight(entry->Description2()),
                             std::string(num) + "." + TrimRight(entry->Name()),
                             TrimRight(entry->Description()),
                             ShownValue(value, entry->FieldType()));
    }
    // A rejected value is replaced by the first slot of the list.
    return list.substr(0, n);
}

// The files are read on every call, so a change to them takes effect at once. The messages are on
// when qrscapture.ini has a non-empty Ambiente/programma entry. Otherwise they are on when
// Options.ini under archive_drive\root has an AbilitaMessaggiDebug entry that is neither empty nor
// "0". Without an installation they are always off.
bool DebugMessagesEnabled(const ArchiveSettings& s) {
    if (!s.installation) return false;
    const std::filesystem::path capture =
        platform::ProfileFilePath(*s.installation, "qrscapture.ini");
    if (!capture.empty() &&
        !platform::ReadProfileString(capture, "Ambiente", "programma", "", 101).empty()) {
        return true;
    }
    const auto options =
        s.installation->HostPath(s.archive_drive + "\\" + s.root + "\\Options.ini");
    std::error_code ec;
    if (!options || !std::filesystem::is_regular_file(*options, ec)) return false;
    const std::string v =
        platform::ReadProfileString(*options, "OPTIONS", "AbilitaMessaggiDebug", "");
    return !v.empty() && v != "0";
}

}  // namespace xfr::archive
