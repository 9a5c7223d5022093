// The record manager: files held by a PostgreSQL server (pg_store.hpp). A
// path under the root of an archive drive kept on a server names a file of
// that server; the engine keeps one connection per server, shared by every
// file it opens there.
#include <filesystem>

#include "btrieve/engine_internal.hpp"
#include "btrieve/pg_store.hpp"

namespace xfr::btrieve {

namespace {

std::string Normal(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

const ArchiveServer* Engine::Impl::ServerFor(const std::string& path, std::string* name) const {
    if (options.archive_servers.empty()) return nullptr;
    const std::string p = Normal(path);
    for (const ArchiveServer& s : options.archive_servers) {
        const std::string root = Normal(s.root);
        if (p.size() <= root.size() || p.compare(0, root.size(), root) != 0 ||
            (p[root.size()] != '/' && root != "/")) {
            continue;
        }
        if (s.name.empty()) {
            *name = p;
        } else {
            // The drive's name and the path below it as Windows spells it:
            // every workstation finds the file under the same name.
            *name = s.name;
            for (std::size_t i = root.size(); i < p.size(); ++i) {
                const char c = p[i];
                *name += c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
            }
        }
        return &s;
    }
    return nullptr;
}

int16_t Engine::Impl::Connection(const ArchiveServer& server, std::shared_ptr<PgConnection>* out,
                                 std::string* message) {
    auto it = connections.find(server.conninfo);
    // A connection lost while no file uses it any more is made again.
    if (it != connections.end() && (!it->second->Lost() || it->second.use_count() > 1)) {
        *out = it->second;
        return kOk;
    }
    std::unique_ptr<PgConnection> conn;
    const int16_t st = PgConnection::Connect(server.conninfo, options.busy_wait_ms, &conn, message);
    if (st != kOk) return st;
    std::shared_ptr<PgConnection> shared(std::move(conn));
    connections[server.conninfo] = shared;
    *out = std::move(shared);
    return kOk;
}

int16_t Engine::Impl::OpenOnServer(Args& a, const ArchiveServer& server, const std::string& path,
                                   const std::string& name) {
    const bool exclusive = a.key_number == kOpenExclusive;
    const bool read_only = a.key_number == kOpenReadOnly;
    OpenFile* f = FindServerFile(name);
    if (f) {
        if (f->exclusive) return kFileInUse;
        if (exclusive) return kIncompatibleMode;
    } else {
        std::shared_ptr<PgConnection> conn;
        int16_t s = Connection(server, &conn, nullptr);
        if (s != kOk) return s;
        std::unique_ptr<PgStore> store;
        s = PgStore::Open(conn, name, exclusive, &store);
        if (s != kOk) return s;
        store->SetBusyTimeout(options.busy_wait_ms);
        auto nf = std::make_unique<OpenFile>();
        nf->path = path;
        nf->server_path = name;
        nf->exclusive = exclusive;
        nf->store = std::move(store);
        nf->miss.resize(nf->spec().keys.size());
        f = nf.get();
        files.push_back(std::move(nf));
    }
    NewCursor(a, f, read_only);
    return kOk;
}

int16_t Engine::Impl::CreateOnServer(Args& a, const ArchiveServer& server, const std::string& name,
                                     const FileSpec& spec) {
    if (a.key_number != -1 && FindServerFile(name)) return kFileInUse;
    return PgStore::Create(server.conninfo, name, spec, a.key_number == -1, options.busy_wait_ms);
}

}  // namespace xfr::btrieve
