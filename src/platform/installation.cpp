#include "platform/installation.hpp"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/codepage.hpp"

namespace fs = std::filesystem;

namespace xfr::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits the part of a Windows path after the drive into its components,
// dropping "." and empty components and applying ".." lexically: a ".." at
// the drive's root stays at the root.
std::optional<std::vector<std::string>> SplitComponents(std::string_view rest) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j])) ++j;
        std::string_view comp = rest.substr(i, j - i);
        if (comp.find('\0') != std::string_view::npos) return std::nullopt;
        if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.emplace_back(comp);
        }
        i = j + 1;
    }
    return parts;
}

// The name of a directory entry as Windows-1252, upper-cased, for comparing
// names the way Windows does.
std::string FoldHostName(const std::string& host_name) {
    return UpperCp1252(Utf8ToCp1252(host_name));
}

// Whether a host name (UTF-8) is, once folded like FoldHostName, the
// upper-case Windows-1252 name `wanted`. ASCII bytes stand for themselves in
// both encodings, so a difference before the first other byte decides; only
// names with other bytes are converted.
bool FoldsTo(const char* host_name, const std::string& wanted) {
    std::size_t i = 0;
    for (; host_name[i] != '\0'; ++i) {
        const char c = host_name[i];
        if (static_cast<unsigned char>(c) >= 0x80) return FoldHostName(host_name) == wanted;
        if (i >= wanted.size() || UpperCp1252(c) != wanted[i]) return false;
    }
    return i == wanted.size();
}

// Looks `name` (Windows-1252) up in `folder`: the exact name when it exists,
// else the first entry whose name differs only in letter case, else the name
// as given (converted to the host's UTF-8). `status` is the entry's own
// status (links not followed), not_found when there is none.
std::string ResolveComponent(const fs::path& folder, const std::string& name,
                             fs::file_status& status) {
    std::string host_name = Cp1252ToUtf8(name);
    std::error_code ec;
    status = fs::symlink_status(folder / host_name, ec);
    if (status.type() != fs::file_type::not_found && !ec) return host_name;
    status = fs::file_status(fs::file_type::not_found);
    // A '?' stands for every character the code page lacks; it cannot be
    // told apart, so such a name is only ever taken literally.
    if (name.find('?') != std::string::npos) return host_name;
    const std::string wanted = UpperCp1252(name);
    // A miss reads the whole folder, and folders such as a company's hold
    // thousands of files: the entries are read without building paths.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return host_name;
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        const char* candidate = entry->d_name;
        if (std::strcmp(candidate, ".") == 0 || std::strcmp(candidate, "..") == 0) continue;
        if (FoldsTo(candidate, wanted)) {
            found = candidate;
            break;
        }
    }
    ::closedir(dir);
    if (found.empty()) return host_name;
    status = fs::symlink_status(folder / found, ec);
    if (ec) status = fs::file_status(fs::file_type::not_found);
    return found;
}

// `p` made absolute and lexically normal, without a trailing separator.
fs::path Normal(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    abs = abs.lexically_normal();
    if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
    return abs;
}

// The components of `p` below `base`, or nullopt when `p` does not lie under it.
std::optional<std::vector<std::string>> Below(const fs::path& base, const fs::path& p) {
    auto b = base.begin();
    auto q = p.begin();
    for (; b != base.end(); ++b, ++q) {
        if (q == p.end() || *q != *b) return std::nullopt;
    }
    std::vector<std::string> rest;
    for (; q != p.end(); ++q) {
        std::string s = q->string();
        if (s.empty() || s == ".") continue;
        if (s == "..") return std::nullopt;
        rest.push_back(std::move(s));
    }
    return rest;
}

bool MatchFrom(std::string_view p, std::string_view n) {
    // Iterative match with one back-tracking point for the last '*'.
    std::size_t pi = 0, ni = 0;
    std::size_t star = std::string_view::npos, star_n = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            star_n = ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ni = ++star_n;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

Installation::Installation(fs::path prefix) : prefix_(std::move(prefix)) {}

Installation Installation::FromEnvironment() {
    if (const char* p = std::getenv("XFR760_PREFIX"); p != nullptr && *p != '\0') {
        // Absolute, so that a later change of the working folder does not
        // move the installation.
        std::error_code ec;
        fs::path prefix = fs::absolute(fs::path(p), ec);
        return Installation(ec ? fs::path(p) : prefix);
    }
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    } else {
        home = ".";
    }
    return Installation(fs::path(home) / ".xfr760");
}

fs::path Installation::DriveFolder(char letter) const {
    std::string name{LowerAscii(letter), ':'};
    return prefix_ / "dosdevices" / name;
}

fs::path Installation::RegistryFile() const { return prefix_ / "system.reg"; }
fs::path Installation::LogFolder() const { return prefix_ / "log"; }
fs::path Installation::MessageLog() const { return LogFolder() / "messages.log"; }
fs::path Installation::RunFolder() const { return prefix_ / "run"; }

std::optional<fs::path> Installation::HostPath(std::string_view windows_path) const {
    if (windows_path.size() < 2 || !IsDriveLetter(windows_path[0]) || windows_path[1] != ':') {
        return std::nullopt;
    }
    fs::path root = DriveFolder(windows_path[0]);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return std::nullopt;
    auto parts = SplitComponents(windows_path.substr(2));
    if (!parts) return std::nullopt;
    fs::path host = root;
    bool exists = true;
    for (const std::string& part : *parts) {
        if (exists) {
            fs::file_status status;
            host /= ResolveComponent(host, part, status);
            exists = status.type() == fs::file_type::directory ||
                     (status.type() == fs::file_type::symlink && fs::is_directory(host, ec));
        } else {
            host /= Cp1252ToUtf8(part);
        }
    }
    return host;
}

std::optional<std::string> Installation::WindowsPath(const fs::path& host_path) const {
    const fs::path lexical = Normal(host_path);
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(lexical, ec);
    if (ec) canonical = lexical;

    std::optional<std::vector<std::string>> best;
    char best_letter = 0;
    auto consider = [&](char letter, const fs::path& base, const fs::path& p) {
        auto rest = Below(base, p);
        if (rest && (!best || rest->size() < best->size())) {
            best = std::move(rest);
            best_letter = letter;
        }
    };
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        fs::path folder = DriveFolder(letter);
        if (!fs::is_directory(folder, ec)) continue;
        consider(letter, Normal(folder), lexical);
        fs::path real = fs::canonical(folder, ec);
        if (!ec) consider(letter, Normal(real), canonical);
    }
    if (!best) return std::nullopt;
    std::string out{static_cast<char>(best_letter - 'a' + 'A'), ':', '\\'};
    for (std::size_t i = 0; i < best->size(); ++i) {
        if (i > 0) out.push_back('\\');
        out += Utf8ToCp1252((*best)[i]);
    }
    return out;
}

std::optional<std::string> Installation::CurrentFolder() const {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    return WindowsPath(cwd);
}

std::vector<std::string> Installation::FindFiles(std::string_view windows_pattern) const {
    std::vector<std::string> names;
    std::size_t cut = windows_pattern.find_last_of("\\/");
    std::string folder;
    std::string_view pattern;
    if (cut == std::string_view::npos) {
        // "X:*.TXT": the root of the drive.
        if (windows_pattern.size() < 2 || windows_pattern[1] != ':') return names;
        folder = std::string(windows_pattern.substr(0, 2));
        pattern = windows_pattern.substr(2);
    } else {
        folder = std::string(windows_pattern.substr(0, cut));
        pattern = windows_pattern.substr(cut + 1);
    }
    if (pattern.empty()) return names;
    auto host = HostPath(folder);
    if (!host) return names;
    std::error_code ec;
    fs::directory_iterator it(*host, ec);
    if (ec) return names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        std::string name = Utf8ToCp1252(it->path().filename().string());
        if (WildcardMatch(pattern, name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    const std::string p = UpperCp1252(pattern);
    const std::string n = UpperCp1252(name);
    if (MatchFrom(p, n)) return true;
    // A name without an extension matches a pattern that ends in ".*" or "."
    // as though the pattern had no extension: "760-ANA.*" finds "760-ANA".
    if (n.find('.') == std::string::npos) {
        std::string_view pv = p;
        if (pv.size() >= 2 && pv.substr(pv.size() - 2) == ".*") {
            return MatchFrom(pv.substr(0, pv.size() - 2), n);
        }
        if (!pv.empty() && pv.back() == '.') return MatchFrom(pv.substr(0, pv.size() - 1), n);
    }
    return false;
}

}  // namespace xfr::platform
