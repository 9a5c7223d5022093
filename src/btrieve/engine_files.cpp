// The record manager: Open, Close and Create, and the bookkeeping of the
// files and cursors they make and end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "btrieve/engine_internal.hpp"
#include "btrieve/store.hpp"

namespace xfr::btrieve {

void Engine::Impl::CloseCursor(Cursor* c, void* pos_block) {
    ReleaseAllLocks(*c);
    OpenFile* f = c->file;
    cursors.erase(c->id);
    if (pos_block) std::memset(pos_block, 0, sizeof(BlockHeader));
    if (--f->cursors == 0) {
        // The idle journal kept for this file's transactions goes with it.
        if (!f->real_path.empty()) ::unlink(IdleJournalPathFor(f->real_path).c_str());
        kept_journals.erase(f->real_path.empty() ? f->path : f->real_path);
        f->store->DropSnapshot();
        f->store.reset();
        f->lock.Close();
        files.erase(
            std::find_if(files.begin(), files.end(), [f](const auto& p) { return p.get() == f; }));
    }
}

void Engine::Impl::CloseAll() {
    if (txn.active) AbortTransaction();
    while (!cursors.empty()) CloseCursor(cursors.begin()->second.get(), nullptr);
}

OpenFile* Engine::Impl::FindFile(dev_t dev, ino_t ino) {
    for (auto& f : files) {
        if (f->server_path.empty() && f->dev == dev && f->ino == ino) return f.get();
    }
    return nullptr;
}

OpenFile* Engine::Impl::FindServerFile(const std::string& server_path) {
    for (auto& f : files) {
        if (f->server_path == server_path) return f.get();
    }
    return nullptr;
}

Cursor* Engine::Impl::NewCursor(Args& a, OpenFile* f, bool read_only) {
    ++f->cursors;
    auto c = std::make_unique<Cursor>();
    c->id = next_cursor++;
    c->file = f;
    c->read_only = read_only;
    BlockHeader h{kBlockMagic, c->id, token};
    std::memcpy(a.pos_block, &h, sizeof h);
    Cursor* out = c.get();
    cursors[c->id] = std::move(c);
    return out;
}

namespace {

std::string PathFromKey(const Args& a) {
    if (!a.key) return {};
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(a.key, 0, a.key_length));
    const std::size_t n = end ? static_cast<std::size_t>(end - a.key) : a.key_length;
    std::string path(reinterpret_cast<const char*>(a.key), n);
    while (!path.empty() && path.back() == ' ') path.pop_back();
    return path;
}

}  // namespace

int16_t Engine::Impl::Open(Args& a) {
    const std::string path = PathFromKey(a);
    if (path.empty()) return kInvalidFileName;
    if (!a.pos_block) return kPositionBlockLength;
    if (Cursor* old = FindCursor(a.pos_block)) CloseCursor(old, a.pos_block);
    const bool exclusive = a.key_number == kOpenExclusive;
    const bool read_only = a.key_number == kOpenReadOnly;
    std::string server_name;
    if (const ArchiveServer* server = ServerFor(path, &server_name)) {
        return OpenOnServer(a, *server, path, server_name);
    }

    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno == EACCES ? kAccessDenied : kFileNotFound;
    if (!S_ISREG(st.st_mode)) return kNotABtrieveFile;

    OpenFile* f = FindFile(st.st_dev, st.st_ino);
    if (f) {
        if (f->exclusive) return kFileInUse;
        if (exclusive) return kIncompatibleMode;
    } else {
        auto nf = std::make_unique<OpenFile>();
        int16_t s = nf->lock.Open(path, exclusive);
        if (s == kAccessDenied && read_only) s = kOk;  // read-only media: no locks needed
        if (s != kOk) return s;
        Store::CleanLeftovers(path);
        // A transaction that died while committing this file (marked in the
        // lock file, or the journal beside its first file) is undone first.
        if (nf->lock.Pending()) s = ResolvePending(*nf);
        if (s == kOk && access(JournalPathFor(path).c_str(), F_OK) == 0) {
            s = ResolveJournal(JournalPathFor(path), options.lock_wait_ms);
        }
        if (s != kOk) return s;
        std::unique_ptr<Store> store;
        s = Store::Open(path, false, &store);
        if (s != kOk) return s;  // nf's lock file closes with it
        store->SetBusyTimeout(options.busy_wait_ms);
        nf->store = std::move(store);
        nf->path = path;
        nf->dev = st.st_dev;
        nf->ino = st.st_ino;
        nf->exclusive = exclusive;
        nf->miss.resize(nf->spec().keys.size());
        f = nf.get();
        files.push_back(std::move(nf));
    }
    NewCursor(a, f, read_only);
    return kOk;
}

int16_t Engine::Impl::Close(Args& a, Cursor& c) {
    // The changes of the open transaction stay with the file until End/Abort.
    if (c.file->in_transaction && c.file->cursors == 1) return kOperationNotAllowed;
    CloseCursor(&c, a.pos_block);
    return kOk;
}

int16_t Engine::Impl::Create(Args& a) {
    const std::string path = PathFromKey(a);
    if (path.empty()) return kInvalidFileName;
    // Replacing a file cannot be undone: not inside a transaction.
    if (txn.active && a.key_number != -1) return kOperationNotAllowed;
    FileSpec spec;
    int16_t s = ParseCreateBuffer(a.data, a.DataLength(), &spec);
    if (s != kOk) return s;
    std::string server_name;
    if (const ArchiveServer* server = ServerFor(path, &server_name)) {
        return CreateOnServer(a, *server, server_name, spec);
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (a.key_number == -1) return kFileExists;
        if (!S_ISREG(st.st_mode)) return kCreateIoError;
        if (FindFile(st.st_dev, st.st_ino)) return kFileInUse;
    }
    // The new file is written aside, then put in place while held exclusively
    // (nobody may have the file open), which takes a moment only: a process
    // opening the file meanwhile waits for it rather than failing.
    std::string tmp;
    UniqueFd owner;
    s = Store::BuildNew(path, spec, &tmp, &owner);
    if (s != kOk) return s;
    LockFile guard;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((s = guard.Open(path, true)) == kIncompatibleMode || s == kFileInUse) {
        // An exclusive creation that another process won meanwhile: the
        // winner's file stays, and its users need not close it for us.
        if (a.key_number == -1 && stat(path.c_str(), &st) == 0) {
            Store::Discard(tmp, std::move(owner));
            return kFileExists;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (s != kOk) {
        Store::Discard(tmp, std::move(owner));
        return s == kIncompatibleMode || s == kFileInUse ? kFileInUse : kCreateIoError;
    }
    guard.SetBriefHold(true);  // cleared (or gone) when the guard closes
    // Someone may have made the file while ours was being written.
    if (stat(path.c_str(), &st) == 0) {
        if (a.key_number == -1 || !S_ISREG(st.st_mode) || FindFile(st.st_dev, st.st_ino)) {
            Store::Discard(tmp, std::move(owner));
            return a.key_number == -1 ? kFileExists
                                      : (S_ISREG(st.st_mode) ? kFileInUse : kCreateIoError);
        }
    }
    // A transaction that died while committing the old file is undone before
    // the file goes: its journal must never reach the new one.
    for (const std::string& journal : {guard.PendingJournal(), JournalPathFor(path)}) {
        if (journal.empty() || access(journal.c_str(), F_OK) != 0) continue;
        if (ResolveJournal(journal, options.lock_wait_ms) != kOk) {
            Store::Discard(tmp, std::move(owner));
            return kFileInUse;
        }
    }
    return Store::Install(tmp, path, std::move(owner));
}

}  // namespace xfr::btrieve
