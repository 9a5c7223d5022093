// The record manager: files held by a PostgreSQL server (pg_store.hpp). A
// path under the root of an archive drive kept on a server names a file of
// that server; the engine keeps one connection per server, shared by every
// file it opens there.
#include "btrieve/engine_internal.hpp"
#include "btrieve/pg_store.hpp"
#include "btrieve/server_copy.hpp"

namespace xfr::btrieve {

const ArchiveServer* Engine::Impl::ServerFor(const std::string& path, std::string* name) const {
    for (const ArchiveServer& s : options.archive_servers) {
        *name = ServerName(s, path);
        if (!name->empty()) return &s;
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
        nf->hits.equal.resize(nf->spec().keys.size());
        f = nf.get();
        files.push_back(std::move(nf));
    }
    NewCursor(a, f, read_only);
    return kOk;
}

int16_t Engine::Impl::CreateOnServer(Args& a, const ArchiveServer& server, const std::string& name,
                                     const FileSpec& spec) {
    if (a.key_number != -1 && FindServerFile(name)) return kFileInUse;
    if (a.key_number == -1 && FindServerFile(name)) return kFileExists;
    if (a.key_number == -1) {
        // Most creations of a missing file find it there: asked on the
        // engine's connection, without the connection of a creation.
        std::shared_ptr<PgConnection> conn;
        if (Connection(server, &conn, nullptr) == kOk) {
            PgResult r;
            const int16_t st = conn->Run("xbtr_exists", "SELECT 1 FROM xbtr_files WHERE path = $1",
                                         {PgParam::Bytes(name)}, &r);
            if (st == kOk && r.Rows() > 0) return kFileExists;
        }
    }
    return PgStore::Create(server.conninfo, name, spec, a.key_number == -1, options.busy_wait_ms);
}

}  // namespace xfr::btrieve
