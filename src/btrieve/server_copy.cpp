/*
 * Moves a record-manager file between a local Store and a PgStore on a server, and checks a server
 * file's indexes against its records. Copy reads the whole source into an Image, writes it into
 * the newly created, empty target in one write transaction together with the duplicate counter,
 * then reads the target back and compares the two images. When a copy fails, the target is dropped
 * or unlinked. ServerName maps a local path under a server's root to the name the server stores it
 * under, and VerifyFileAt uses it to choose between a server check and the local VerifyFile.
 */
#include "btrieve/server_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <vector>

#include "btrieve/collate.hpp"
#include "btrieve/pg_store.hpp"
#include "btrieve/store.hpp"

namespace xfr::btrieve {
namespace {

// Falls back to the path as given when it cannot be made absolute. Trailing slashes go so that
// "/srv/x/" and "/srv/x" compare equal, but a lone "/" is kept.
std::string Normal(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Everything a file holds, in a comparable form.
struct Image {
    std::vector<std::pair<int64_t, std::string>> records;
    std::vector<std::vector<Found>> entries;
};

// Records come first, then each key's entries in key order. Entry data is cleared because Same
// compares only k, seq and pos. A failing record scan skips every entry scan, though the entry
// lists are still sized.
int16_t Read(Storage& s, Image* out) {
    int16_t st = s.ScanRecords(true, INT64_MIN, [&](Found& r) {
        out->records.emplace_back(r.pos, std::move(r.data));
        return true;
    });
    out->entries.resize(s.spec().keys.size());
    for (std::size_t k = 0; st == kOk && k < out->entries.size(); ++k) {
        st = s.ScanEntries(k, true, std::string(), INT64_MIN, [&](Found& e) {
            e.data.clear();
            out->entries[k].push_back(std::move(e));
            return true;
        });
    }
    return st;
}

// Records are compared by position and bytes in scan order. b is indexed by a's key count, so both
// images must come from files with the same key count, as Copy's source and target are.
bool Same(const Image& a, const Image& b, std::string* why) {
    if (a.records != b.records) {
        *why = "the records differ (" + std::to_string(a.records.size()) + " and " +
               std::to_string(b.records.size()) + ")";
        return false;
    }
    for (std::size_t k = 0; k < a.entries.size(); ++k) {
        const auto& x = a.entries[k];
        const auto& y = b.entries[k];
        bool same = x.size() == y.size();
        for (std::size_t i = 0; same && i < x.size(); ++i) {
            same = x[i].k == y[i].k && x[i].seq == y[i].seq && x[i].pos == y[i].pos;
        }
        if (!same) {
            *why = "the entries of key " + std::to_string(k) + " differ";
            return false;
        }
    }
    return true;
}

// Copies `from` into the new, empty `to` and compares them.
int16_t Copy(Storage& from, Storage& to, std::string* report) {
    Image image;
    int16_t st = Read(from, &image);
    // The duplicate counter is read after the image so the target's counter can be set to it and
    // later duplicate orders never reuse a copied seq.
    int64_t seq = 0;
    if (st == kOk) st = from.SeqCounter(&seq);
    if (st != kOk) {
        *report = "cannot read the file: status " + std::to_string(st);
        return st;
    }
    // If any insert or the counter fails, the rollback leaves the target empty, and the caller
    // removes it.
    st = to.Begin(true);
    if (st == kOk) st = to.InsertAll(image.records, image.entries);
    if (st == kOk) st = to.SetCounters(seq);
    if (st == kOk) {
        st = to.Commit();
    } else {
        to.Rollback();
    }
    if (st != kOk) {
        *report = "cannot write the copy: status " + std::to_string(st);
        return st;
    }
    // The copy is read back only after Commit, so the comparison sees what was actually stored.
    Image copy;
    st = Read(to, &copy);
    std::string why;
    if (st != kOk || !Same(image, copy, &why)) {
        *report = st != kOk ? "cannot read the copy back: status " + std::to_string(st)
                            : "the copy does not compare equal: " + why;
        // A readable copy that differs has no status of its own, so the answer is kIoError.
        return st != kOk ? st : kIoError;
    }
    return kOk;
}

// Every key's entries against those the records give, as VerifyStore checks
// a local file's indexes.
int16_t VerifyEntries(Storage& s, std::string* report) {
    // Rebuilds each key's expected (pos, normalised key) pairs from the records and compares them
    // with the stored entries.
    const FileSpec& spec = s.spec();
    int problems = 0;
    auto problem = [&](const std::string& line) {
        if (++problems <= 50) *report += line + "\n";
    };
    using Entry = std::pair<int64_t, std::string>;
    std::vector<std::vector<Entry>> expected(spec.keys.size()), actual(spec.keys.size());
    std::string raw, norm;
    int16_t st = s.ScanRecords(true, INT64_MIN, [&](Found& r) {
        const std::size_t len = r.data.size();
        // A variable-length file may have records longer than record_length but not shorter; a
        // fixed-length file needs the exact length. A bad record is reported and contributes no
        // expected entries.
        if (spec.Variable() ? len < spec.record_length : len != spec.record_length) {
            problem("record " + std::to_string(r.pos) + ": length " + std::to_string(len));
            return true;
        }
        const auto* data = reinterpret_cast<const uint8_t*>(r.data.data());
        for (std::size_t k = 0; k < spec.keys.size(); ++k) {
            ExtractKey(spec.keys[k], data, &raw);
            // A null key value has no entry, so none is expected.
            if (IsNullKey(spec.keys[k], reinterpret_cast<const uint8_t*>(raw.data()))) continue;
            NormaliseKey(spec.keys[k], spec, reinterpret_cast<const uint8_t*>(raw.data()), &norm);
            expected[k].emplace_back(r.pos, norm);
        }
        return true;
    });
    for (std::size_t k = 0; st == kOk && k < spec.keys.size(); ++k) {
        st = s.ScanEntries(k, true, std::string(), INT64_MIN, [&](Found& e) {
            // A unique key keeps seq 0 on every entry, so a non-zero seq means a duplicate got in.
            if (!spec.keys[k].Duplicates() && e.seq != 0) {
                problem("key " + std::to_string(k) + ": unique key with a duplicate entry");
            }
            actual[k].emplace_back(e.pos, std::move(e.k));
            return true;
        });
        // Both lists are sorted by (pos, key) so that scan order does not matter to
        // ReportIndexDifferences.
        std::sort(actual[k].begin(), actual[k].end());
        std::sort(expected[k].begin(), expected[k].end());
        ReportIndexDifferences(k, expected[k], actual[k], problem);
    }
    if (st != kOk) {
        *report += "cannot read the file: status " + std::to_string(st) + "\n";
        return st;
    }
    if (problems > 50) *report += std::to_string(problems - 50) + " more problems\n";
    return problems ? kIoError : kOk;
}

int16_t Connect(const ArchiveServer& server, std::unique_ptr<PgConnection>* conn,
                std::string* report) {
    std::string why;
    const int16_t st = PgConnection::Connect(server.conninfo, 10000, conn, &why);
    if (st != kOk) *report = "cannot reach the server: " + why;
    return st;
}

}  // namespace

// Example: with root "/srv/arch/x", name "X:" and path "/srv/arch/x/dir/file", the loop starts at
// the "/" after the root and gives "X:\DIR\FILE". Only ASCII a–z are upper-cased. A path equal to
// the root, or one that only shares its leading characters (such as "/srv/arch/xy"), gives "".
std::string ServerName(const ArchiveServer& server, const std::string& path) {
    const std::string p = Normal(path);
    const std::string root = Normal(server.root);
    if (p.size() <= root.size() || p.compare(0, root.size(), root) != 0 ||
        (p[root.size()] != '/' && root != "/")) {
        return {};
    }
    // Without a server name, the normalised local path itself is the name.
    if (server.name.empty()) return p;
    std::string name = server.name;
    for (std::size_t i = root.size(); i < p.size(); ++i) {
        const char c = p[i];
        name += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    }
    return name;
}

int16_t VerifyOnServer(const ArchiveServer& server, const std::vector<std::string>& names,
                       std::string* report) {
    std::string local;
    // A null report still gets a sink, so the code below can append unconditionally.
    std::string& out = report ? *report : local;
    std::unique_ptr<PgConnection> owned;
    int16_t st = Connect(server, &owned, &out);
    if (st != kOk) {
        out += "\n";
        return st;
    }
    // PgStore::Open takes the connection shared, so the one connection serves every name in turn.
    std::shared_ptr<PgConnection> conn(std::move(owned));
    int16_t first = kOk;
    for (const std::string& name : names) {
        std::string lines;
        // One snapshot for the records and every key.
        st = conn->Simple("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        if (st == kOk) {
            std::unique_ptr<PgStore> store;
            st = PgStore::Open(conn, name, false, &store);
            if (st == kOk) {
                st = VerifyEntries(*store, &lines);
            } else {
                lines += "cannot open: status " + std::to_string(st) + "\n";
            }
        }
        // The rollback runs whenever a transaction is still open, including after a failed open or
        // check, so the next name starts clean.
        if (conn->InTransaction()) conn->Simple("ROLLBACK");
        // The name heads its lines only when several files are checked and it has something to
        // report.
        out += names.size() > 1 && !lines.empty() ? name + ":\n" + lines : lines;
        // Keeps the first non-kOk status while the loop still checks every name.
        if (first == kOk) first = st;
    }
    return first;
}

int16_t VerifyOnServer(const ArchiveServer& server, const std::string& name, std::string* report) {
    return VerifyOnServer(server, std::vector<std::string>{name}, report);
}

// The first server whose root contains the path decides; a path under no root is checked locally.
int16_t VerifyFileAt(const std::vector<ArchiveServer>& servers, const std::string& path,
                     std::string* report) {
    for (const ArchiveServer& server : servers) {
        const std::string name = ServerName(server, path);
        if (!name.empty()) return VerifyOnServer(server, name, report);
    }
    return VerifyFile(path, report);
}

bool IsLocalFile(const std::string& path) {
    std::unique_ptr<Store> s;
    return Store::Open(path, true, &s) == kOk;
}

int16_t CopyToServer(const std::string& path, const ArchiveServer& server, const std::string& name,
                     std::string* report) {
    std::unique_ptr<Store> from;
    int16_t st = Store::Open(path, true, &from);
    if (st != kOk) {
        *report = "not a record-manager file: status " + std::to_string(st);
        return st;
    }
    // The file is created on the server before the copy connection is made; an existing file gives
    // kFileExists and its own message.
    st = PgStore::Create(server.conninfo, name, from->spec(), true, 10000);
    if (st != kOk) {
        *report = st == kFileExists
                      ? "the server has this file already"
                      : "cannot create the file on the server: status " + std::to_string(st);
        return st;
    }
    std::unique_ptr<PgConnection> owned;
    st = Connect(server, &owned, report);
    if (st != kOk) return st;
    std::shared_ptr<PgConnection> conn(std::move(owned));
    {
        std::unique_ptr<PgStore> to;
        st = PgStore::Open(conn, name, true, &to);
        if (st == kOk) {
            st = Copy(*from, *to, report);
        } else {
            *report = "cannot open the copy: status " + std::to_string(st);
        }
    }
    // Drop's status is ignored so the report and status keep the copy's failure.
    if (st != kOk) PgStore::Drop(*conn, name);
    return st;
}

int16_t CopyFromServer(const ArchiveServer& server, const std::string& name,
                       const std::string& path, std::string* report) {
    // Refuses any existing path, including one that is not a record-manager file.
    if (::access(path.c_str(), F_OK) == 0) {
        *report = "the file exists";
        return kFileExists;
    }
    std::unique_ptr<PgConnection> owned;
    int16_t st = Connect(server, &owned, report);
    if (st != kOk) return st;
    std::shared_ptr<PgConnection> conn(std::move(owned));
    std::unique_ptr<PgStore> from;
    st = PgStore::Open(conn, name, false, &from);
    if (st != kOk) {
        *report = "cannot open the file on the server: status " + std::to_string(st);
        return st;
    }
    std::string tmp;
    UniqueFd owner;
    // The new file is built under a temporary name and installed at `path`, then reopened for
    // writing to receive the copy.
    st = Store::BuildNew(path, from->spec(), &tmp, &owner);
    if (st == kOk) st = Store::Install(tmp, path, std::move(owner));
    if (st != kOk) {
        *report = "cannot create the local file: status " + std::to_string(st);
        return st;
    }
    {
        std::unique_ptr<Store> to;
        st = Store::Open(path, false, &to);
        if (st == kOk) {
            st = Copy(*from, *to, report);
        } else {
            *report = "cannot open the local copy: status " + std::to_string(st);
        }
    }
    // Unlinking happens only after `to` has gone out of scope.
    if (st != kOk) ::unlink(path.c_str());
    return st;
}

int16_t ListOnServer(const ArchiveServer& server, const std::string& prefix,
                     std::vector<std::string>* names, std::string* report) {
    std::unique_ptr<PgConnection> conn;
    int16_t st = Connect(server, &conn, report);
    if (st == kOk) st = PgStore::List(*conn, prefix, names);
    return st;
}

int16_t RemoveFromServer(const ArchiveServer& server, const std::string& name,
                         std::string* report) {
    std::unique_ptr<PgConnection> conn;
    int16_t st = Connect(server, &conn, report);
    if (st == kOk) st = PgStore::Drop(*conn, name);
    // Drop may fail without a message, so the status is written into an empty report.
    if (st != kOk && report->empty()) *report = "status " + std::to_string(st);
    return st;
}

}  // namespace xfr::btrieve
