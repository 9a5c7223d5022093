// Module: COLORID_.
#include "transfer/forced_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/codepage.hpp"
#include "platform/message_box.hpp"
#include "platform/number_images.hpp"
#include "platform/system.hpp"
#include "transfer/value_checks.hpp"

namespace xfr::transfer {

const char* const kForcedDataSaveWarning =
    "Rilevata una mancanza di autorizzazioni nella scrittura su disco delle informazioni utili "
    "per la gestione della barratura \"Forza dati\".\r\n"
    "Verificare le autorizzazioni e ripetere il passaggio dati.";

namespace {

constexpr const char* kRootName = "ROOT";
constexpr std::string_view kTabPrefix = "TAB";
constexpr std::string_view kFieldPrefix = "IP";
constexpr const char* kFromAttribute = "from";

std::string Trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string ThreeDigits(int n) {
    if (n >= 0 && n < 1000) {
        return {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                static_cast<char>('0' + n % 10)};
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

// Entries loaded from files written before values were made XML-safe may
// hold control characters; they are written back as blanks.
void MakeXmlSafe(pugi::xml_node node) {
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            const std::string_view text = child.value();
            const bool unsafe = std::any_of(text.begin(), text.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 && c != '\t';
            });
            if (unsafe) child.set_value(XmlSafeText(text).c_str());
        } else {
            MakeXmlSafe(child);
        }
        for (pugi::xml_attribute a : child.attributes()) {
            const std::string_view v = a.value();
            if (std::any_of(v.begin(), v.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 && c != '\t';
                })) {
                a.set_value(XmlSafeText(v).c_str());
            }
        }
    }
}

// False when the file's bytes cannot give a value or attribute with a control
// character: no character reference, no control character but the tab, and
// every line end between a '>' and a '<' (the indentation between elements,
// which the parser drops). Then the working document needs no cleaning.
bool MayHoldControlCharacters(std::string_view bytes) {
    if (bytes.find("&#") != std::string_view::npos) return true;
    constexpr std::string_view kBlanks = " \t\r\n";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 || c == '\t') continue;
        if (c != '\n' && c != '\r') return true;
        const std::size_t before = bytes.find_last_not_of(kBlanks, i);
        if (before != std::string_view::npos && bytes[before] != '>') return true;
        const std::size_t after = bytes.find_first_not_of(kBlanks, i);
        if (after == std::string_view::npos) return false;
        if (bytes[after] != '<') return true;
        i = after;
    }
    return false;
}

// An entry of a document held as text, its value as the program holds it.
void AppendTextEntry(std::vector<ForcedEntry>& out, int field, std::string_view escaped) {
    std::string text;
    ForcedDocument::AppendUnescaped(text, escaped);
    out.push_back({field, platform::Utf8ToCp1252(text)});
}

std::vector<ForcedEntry> EntriesOf(const pugi::xml_document& doc, int archive) {
    std::vector<ForcedEntry> out;
    pugi::xml_node root = doc.document_element();
    if (!root || std::string_view(root.name()) != kRootName) return out;
    for (pugi::xml_node tab : root.children()) {
        std::string_view tab_name = tab.name();
        if (tab.type() != pugi::node_element || !tab_name.starts_with(kTabPrefix)) continue;
        if (ElementNumber(tab_name, kTabPrefix.size()) != archive) continue;
        for (pugi::xml_node ip : tab.children()) {
            std::string_view ip_name = ip.name();
            if (ip.type() != pugi::node_element || !ip_name.starts_with(kFieldPrefix)) continue;
            out.push_back({ElementNumber(ip_name, kFieldPrefix.size()),
                           platform::Utf8ToCp1252(ip.text().get())});
        }
    }
    return out;
}

}  // namespace

std::string ForcedDataFolder(std::string_view source_tag, std::string_view company_code,
                             std::string_view program_work_folder) {
    if (source_tag != kForcedSourceTransfer && !program_work_folder.empty()) {
        return std::string(program_work_folder);
    }
    return std::string(company_code);
}

std::string ForcedDataFileName(std::string_view archive_drive, std::string_view complete_path,
                               std::string_view folder, std::string_view return_number) {
    std::string name(archive_drive);
    name += complete_path;
    name += "\\ARCHIVI\\";
    name += folder;
    name += "\\COLORDATA";
    name += return_number;
    name += ".XML";
    return name;
}

ForcedData::ForcedData(services::MessageTable& messages) : messages_(messages) {}

namespace {

struct StringWriter final : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

// An attribute's value as pugixml writes it (the references it uses).
std::string WrittenAttribute(const std::string& value) {
    pugi::xml_document doc;
    doc.append_child("a").append_attribute(kFromAttribute).set_value(value.c_str());
    StringWriter writer;
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    const std::string& xml = writer.out;  // <a from="..."/>
    const std::size_t open = xml.find('"');
    const std::size_t close = xml.rfind('"');
    return open < close ? xml.substr(open + 1, close - open - 1) : std::string();
}

}  // namespace

void ForcedData::SetSourceTag(std::string_view tag) {
    source_tag_ = platform::UpperCp1252(Trim(tag));
    source_tag_utf8_ = platform::Cp1252ToUtf8(source_tag_);
    source_tag_attribute_ = WrittenAttribute(source_tag_utf8_);
}

bool ForcedData::ReadFile(std::string& bytes, std::string& error) {
    bytes.clear();
    error.clear();
    read_regular_ = false;
    if (file_.empty()) return false;
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            error = file_.string() + ": " + std::strerror(errno);
        }
        return false;
    }
    // A file that cannot be read (a folder in its place, a read error of a
    // network drive) is taken as unreadable: empty documents, and the save
    // replaces it or says why it cannot.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    read_regular_ = ok && S_ISREG(st.st_mode);
    if (ok && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) {
        bytes.clear();
        error = file_.string() + ": read error";
        return false;
    }
    return true;
}

bool ForcedData::ParseInto(const std::string& bytes, pugi::xml_document& doc,
                           std::string& error) const {
    doc.reset();
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        // An empty file: nothing recorded yet.
        return true;
    }
    // The default parse options expand only the predefined entities and
    // character references; document types are skipped, nothing external is
    // fetched.
    pugi::xml_parse_result result =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result) {
        error = file_.string() + ": " + result.description() + " at byte " +
                std::to_string(result.offset);
        doc.reset();
        return false;
    }
    pugi::xml_node root = doc.document_element();
    if (std::string_view(root.name()) != kRootName) {
        error = file_.string() + ": the document element is <" + root.name() + ">, not <ROOT>";
        doc.reset();
        return false;
    }
    return true;
}

// Every entry of the working document by archive, each archive's in document
// order, their texts (UTF-8) kept in one string and converted when asked for.
void ForcedData::CollectReference() {
    reference_.clear();
    reference_text_.clear();
    reference_text_.reserve(file_bytes_.size());  // the texts are less than the file
    pugi::xml_node root = working_.document_element();
    if (!root || std::string_view(root.name()) != kRootName) return;
    for (pugi::xml_node tab : root.children()) {
        std::string_view tab_name = tab.name();
        if (tab.type() != pugi::node_element || !tab_name.starts_with(kTabPrefix)) continue;
        std::vector<ReferenceEntry>& entries =
            reference_[ElementNumber(tab_name, kTabPrefix.size())];
        for (pugi::xml_node ip : tab.children()) {
            std::string_view ip_name = ip.name();
            if (ip.type() != pugi::node_element || !ip_name.starts_with(kFieldPrefix)) continue;
            const std::string_view text = ip.text().get();
            entries.push_back(
                {ElementNumber(ip_name, kFieldPrefix.size()), reference_text_.size(), text.size()});
            reference_text_ += text;
        }
    }
}

void ForcedData::SetFile(std::filesystem::path file) {
    if (file != file_) {
        file_state_ = FileState::kUnknown;
        reference_of_bytes_ = false;
    }
    file_ = std::move(file);
}

bool ForcedData::LoadForcedData(bool with_reference, bool unchanged) {
    // One read and one parse of the file for both documents: the reference
    // is taken from the working document before anything changes it.
    working_.reset();
    const bool known = unchanged && !file_.empty() && file_state_ != FileState::kUnknown;
    bool read = false;
    if (known) {
        // The bytes last read or saved are the file's: nothing to read.
        read = file_state_ == FileState::kHolds;
        load_error_.clear();
    } else {
        reference_of_bytes_ = false;
        read = ReadFile(file_bytes_, load_error_);
        if (!read) file_bytes_.clear();
        // Only a plain file keeps what was read from it.
        file_state_ = read && read_regular_ ? FileState::kHolds
                      : read                ? FileState::kUnknown
                      : load_error_.empty() ? FileState::kMissing
                                            : FileState::kUnknown;
        if (file_.empty()) file_state_ = FileState::kUnknown;
    }
    // A file in the form this object writes is taken without a parse; any
    // other goes through the XML parser. An empty, missing or unreadable one
    // gives an empty document either way.
    text_.Clear();
    in_text_ = !read || text_.Load(file_bytes_) ||
               file_bytes_.find_first_not_of(" \t\r\n") == std::string::npos;
    const bool loaded = read && (in_text_ || ParseInto(file_bytes_, working_, load_error_));
    if (in_text_) {
        // The reference is the document's entries as loaded, read when asked for.
        reference_.clear();
        reference_text_.clear();
        reference_of_bytes_ = false;
        reference_in_text_ = with_reference && loaded;
        reference_parsed_ = reference_in_text_;
    } else if (!(with_reference && loaded && reference_of_bytes_)) {
        reference_.clear();
        reference_text_.clear();
        reference_parsed_ = false;
        reference_in_text_ = false;
        reference_of_bytes_ = false;
        if (with_reference && loaded) {
            CollectReference();
            bytes_need_cleaning_ = MayHoldControlCharacters(file_bytes_);
            reference_parsed_ = true;
            reference_of_bytes_ = true;
        }
    }
    if (!loaded) {
        // What a file that does not parse leaves: an empty document.
        working_.reset();
        text_.Clear();
        in_text_ = true;
    }
    // Entries of older files may hold control characters (written as
    // character references, which XML 1.0 forbids); the reference keeps them
    // as read, the working document is written back without them.
    if (loaded && !in_text_) {
        const bool cleaning =
            reference_of_bytes_ ? bytes_need_cleaning_ : MayHoldControlCharacters(file_bytes_);
        if (cleaning) MakeXmlSafe(working_);
    }
    return loaded;
}

// True when the file already holds exactly `bytes`: a save would change
// nothing in it.
bool ForcedData::Holds(const std::string& bytes) const {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_size == static_cast<off_t>(bytes.size());
    char buf[65536];
    std::size_t at = 0;
    while (same && at < bytes.size()) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, bytes.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 ||
            bytes.compare(at, static_cast<std::size_t>(n), buf, static_cast<std::size_t>(n)) != 0) {
            same = false;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return same && at == bytes.size();
}

bool ForcedData::SaveForcedData(bool unchanged) {
    // A return with nothing recorded still gets a file that loads back.
    if (in_text_) {
        text_.EnsureRoot();
    } else if (!working_.document_element()) {
        working_.append_child(kRootName);
    }
    std::string xml = WorkingXml();
    const bool known = unchanged && !file_.empty() && file_state_ != FileState::kUnknown;
    const bool holds = known && file_state_ == FileState::kHolds;
    // Most saves of a return already transferred write what the file holds.
    if (!file_.empty() && xml == file_bytes_ && (holds || (!known && Holds(xml)))) {
        file_state_ = FileState::kHolds;
        return true;
    }
    // The bytes before the first that differs are in the file already when
    // it is known to hold the last ones.
    std::size_t done = 0;
    if (holds) {
        const std::size_t common = std::min(xml.size(), file_bytes_.size());
        constexpr std::size_t kBlock = 64;
        while (done + kBlock <= common &&
               std::memcmp(xml.data() + done, file_bytes_.data() + done, kBlock) == 0) {
            done += kBlock;
        }
        while (done < common && xml[done] == file_bytes_[done]) ++done;
    }
    bool ok = false;
    int error = ENOENT;  // the cause of a failed save: no file named is none to write
    if (!file_.empty()) {
        // Written over in place and then cut to its new length: emptying the
        // file first would make the file system flush it on close.
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        error = errno;
        if (fd >= 0) {
            ok = true;
            while (done < xml.size()) {
                ssize_t n =
                    ::pwrite(fd, xml.data() + done, xml.size() - done, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error = n < 0 ? errno : ENOSPC;
                    ok = false;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            struct stat st {};
            if (ok && ::fstat(fd, &st) != 0) {
                error = errno;
                ok = false;
            }
            if (ok && st.st_size != static_cast<off_t>(xml.size()) &&
                ::ftruncate(fd, static_cast<off_t>(xml.size())) != 0) {
                error = errno;
                ok = false;
            }
            if (::close(fd) != 0 && ok) {
                error = errno;
                ok = false;
            }
            if (ok) {
                file_bytes_ = std::move(xml);
                file_state_ = FileState::kHolds;
                reference_of_bytes_ = false;
            }
        }
    }
    if (!ok) {
        // Whatever part was written, the file is read again next time.
        file_state_ = FileState::kUnknown;
        reference_of_bytes_ = false;
        // The warning names the file and the cause, so the user knows where
        // the rights (or the space) are missing.
        messages_.MsgBox(std::string(kForcedDataSaveWarning) + "\r\n" +
                             platform::Utf8ToCp1252(file_.string()) + ": " +
                             platform::ErrnoText(error),
                         platform::kMbOk | platform::kMbIconWarning);
    }
    return ok;
}

void ForcedData::SetForcedValue(std::string_view archive, std::string_view field,
                                std::string_view value) {
    // Element names are built from the numbers; anything else would make a
    // file that no longer parses.
    if (!AllDigits(archive) || !AllDigits(field)) return;
    const std::string tab_name = std::string(kTabPrefix) + std::string(archive);
    const std::string ip_name = std::string(kFieldPrefix) + std::string(field);
    if (in_text_) {
        text_.Set(tab_name, ElementNumber(tab_name, kTabPrefix.size()), ip_name,
                  ElementNumber(ip_name, kFieldPrefix.size()),
                  platform::Cp1252ToUtf8(XmlSafeText(value)), source_tag_attribute_);
        return;
    }

    pugi::xml_node root = working_.document_element();
    if (!root) root = working_.append_child(kRootName);
    pugi::xml_node tab = root.child(tab_name.c_str());
    if (!tab) {
        tab = root.append_child(tab_name.c_str());
    } else if (pugi::xml_node old = tab.child(ip_name.c_str())) {
        tab.remove_child(old);
    }
    pugi::xml_node ip = tab.append_child(ip_name.c_str());
    // A control character would be written as a character reference that
    // XML 1.0 does not allow, and the file would no longer parse elsewhere.
    ip.text().set(platform::Cp1252ToUtf8(XmlSafeText(value)).c_str());
    ip.append_attribute(kFromAttribute).set_value(source_tag_utf8_.c_str());
}

void ForcedData::RecordWrittenValue(int archive, int field, std::string_view value,
                                    bool skip_empty) {
    if (skip_empty && platform::CSNull(value) != 0) return;
    SetForcedValue(ThreeDigits(archive), ThreeDigits(field), value);
}

std::vector<ForcedEntry> ForcedData::WorkingEntries(int archive) const {
    if (!in_text_) return EntriesOf(working_, archive);
    std::vector<ForcedEntry> out;
    text_.ForEachEntry([&](int tab, int field, std::string_view escaped) {
        if (tab == archive) AppendTextEntry(out, field, escaped);
    });
    return out;
}

std::vector<ForcedEntry> ForcedData::ReferenceEntries(int archive) const {
    std::vector<ForcedEntry> out;
    if (reference_in_text_) {
        text_.ForEachLoadedEntry(archive, [&](int field, std::string_view escaped) {
            AppendTextEntry(out, field, escaped);
        });
        return out;
    }
    auto it = reference_.find(archive);
    if (it == reference_.end()) return out;
    out.reserve(it->second.size());
    for (const ReferenceEntry& e : it->second) {
        out.push_back({e.field, platform::Utf8ToCp1252(
                                    std::string_view(reference_text_).substr(e.offset, e.length))});
    }
    return out;
}

std::optional<std::vector<std::pair<int, std::string>>> ForcedData::ReferenceFields(
    int archive) const {
    if (!reference_parsed_) return std::nullopt;
    std::vector<std::pair<int, std::string>> out;
    for (ForcedEntry& e : ReferenceEntries(archive)) out.emplace_back(e.field, Trim(e.value));
    return out;
}

int ForcedData::MergeUserCorrections(
    int archive, const std::function<std::string(int field)>& read_before,
    const std::function<void(int field, const std::string& value)>& keep_user_value) const {
    if (!reference_parsed_) return 0;
    int kept = 0;
    for (const ForcedEntry& e : ReferenceEntries(archive)) {
        std::string before = read_before(e.field);
        // Fixed-width fields read back padded: compare the values, not the
        // padding; control characters are recorded as blanks.
        if (Trim(XmlSafeText(before)) != Trim(XmlSafeText(e.value))) {
            keep_user_value(e.field, before);
            ++kept;
        }
    }
    return kept;
}

std::string ForcedData::WorkingXml() const {
    if (in_text_) return text_.Xml();
    StringWriter writer;
    working_.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    return std::move(writer.out);
}

}  // namespace xfr::transfer
