// The record manager: the Engine behind BTRCALL and the dispatch of its
// operation codes. The operations, transactions, caches and extended reads
// are in the engine_*.cpp units beside this one (engine_internal.hpp names
// them); docs/btrieve.md describes the whole.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "btrieve/btrcall.hpp"
#include "btrieve/commit_hook.hpp"
#include "btrieve/engine_internal.hpp"
#include "btrieve/store.hpp"

namespace xfr::btrieve {

uint64_t NewToken() {
    static uint64_t counter = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(now) ^ (++counter << 20);
}

namespace {

// Bumped in the child of every fork, so an engine notices cheaply that it now
// lives in a forked process (getpid() is a system call on every call).
std::atomic<uint64_t> g_fork_generation{0};

}  // namespace

uint64_t ForkGeneration() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
        return true;
    }();
    (void)registered;
    return g_fork_generation.load(std::memory_order_relaxed);
}

// A forked child shares descriptors and locks with its parent: it must
// not use, close or unlock anything it inherited.
void Engine::Impl::CheckFork() {
    if (g_fork_generation.load(std::memory_order_relaxed) == generation) return;
    for (auto& f : files) {
        f->store->Abandon();
        f->lock.Abandon();
    }
    for (auto& [name, conn] : connections) conn->Abandon();
    for (auto& [path, fd] : kept_journals) fd.Release();
    kept_journals.clear();
    connections.clear();
    cursors.clear();
    files.clear();
    txn = Transaction{};
    snapshots = false;
    generation = ForkGeneration();
    token = NewToken();
}

Cursor* Engine::Impl::FindCursor(const void* pos_block) {
    if (!pos_block) return nullptr;
    BlockHeader h;
    std::memcpy(&h, pos_block, sizeof h);
    if (h.magic != kBlockMagic || h.engine_token != token) return nullptr;
    auto it = cursors.find(h.cursor_id);
    return it == cursors.end() ? nullptr : it->second.get();
}

int16_t Engine::Impl::Dispatch(Args& a) {
    CheckFork();
    AgeSnapshots();
    int op = a.op;
    const bool concurrent = op >= kConcurrentTransaction && op < kConcurrentTransaction + 500;
    if (concurrent) op -= kConcurrentTransaction;
    const int bias = (op / 100) * 100;
    int base = op % 100;
    if (bias > 400) return kInvalidOperation;
    if (concurrent && base != kOpBeginTransaction) return kInvalidOperation;
    LockKind lock = LockKind::kNone;
    bool wait = false;
    if (bias == kSingleWaitLock || bias == kSingleNoWaitLock) lock = LockKind::kSingle;
    if (bias == kMultipleWaitLock || bias == kMultipleNoWaitLock) lock = LockKind::kMultiple;
    wait = bias == kSingleWaitLock || bias == kMultipleWaitLock;
    bool key_only = false;
    if (base >= kOpGetKeyBias + kOpGetEqual && base <= kOpGetKeyBias + kOpGetLast) {
        key_only = true;
        base -= kOpGetKeyBias;
    }

    switch (base) {
        case kOpOpen:
            return Open(a);
        case kOpCreate:
            return Create(a);
        case kOpStop:
        case kOpReset:
            CloseAll();
            return kOk;
        case kOpBeginTransaction:
            return BeginTransaction(bias);
        case kOpEndTransaction:
            return bias ? kInvalidOperation : EndTransaction();
        case kOpAbortTransaction:
            return bias ? kInvalidOperation : AbortTransaction();
        case kOpVersion:
            if (a.DataLength() < 5) return kDataBufferTooShort;
            Put16(a.data, 6);
            Put16(a.data + 2, 15);
            a.data[4] = 'N';
            *a.data_length = 5;
            return kOk;
        default:
            break;
    }
    Cursor* c = FindCursor(a.pos_block);
    switch (base) {
        case kOpClose:
        case kOpInsert:
        case kOpUpdate:
        case kOpDelete:
        case kOpGetEqual:
        case kOpGetNext:
        case kOpGetPrevious:
        case kOpGetGreater:
        case kOpGetGreaterOrEqual:
        case kOpGetLess:
        case kOpGetLessOrEqual:
        case kOpGetFirst:
        case kOpGetLast:
        case kOpStat:
        case kOpGetPosition:
        case kOpGetDirect:
        case kOpStepNext:
        case kOpUnlock:
        case kOpStepFirst:
        case kOpStepLast:
        case kOpStepPrevious:
        case kOpGetNextExtended:
        case kOpGetPreviousExtended:
        case kOpStepNextExtended:
        case kOpStepPreviousExtended:
            if (!c) return kFileNotOpen;
            break;
        default:
            return kInvalidOperation;
    }
    // Another process's transaction is being committed over this file (or
    // died doing it): wait for it, or undo it, before anything else.
    if (base != kOpClose && c->file->lock.Pending()) {
        const int16_t st = ResolvePending(*c->file);
        if (st != kOk) return st;
    }
    switch (base) {
        case kOpClose:
        case kOpInsert:
        case kOpUpdate:
        case kOpDelete:
        case kOpGetPosition:
        case kOpUnlock:
            break;
        default:
            ShareReads(*c->file, false);
    }
    switch (base) {
        case kOpClose:
            return Close(a, *c);
        case kOpInsert:
            return Insert(a, *c);
        case kOpUpdate:
            return Update(a, *c);
        case kOpDelete:
            return Delete(a, *c);
        case kOpStat:
            return Stat(a, *c);
        case kOpGetPosition:
            return GetPosition(a, *c);
        case kOpGetDirect:
            return GetDirect(a, *c, lock, wait);
        case kOpUnlock:
            return Unlock(a, *c);
        case kOpStepNext:
        case kOpStepFirst:
        case kOpStepLast:
        case kOpStepPrevious:
            return Step(a, *c, base, lock, wait);
        case kOpGetNextExtended:
        case kOpGetPreviousExtended:
        case kOpStepNextExtended:
        case kOpStepPreviousExtended:
            return Extended(a, *c, base);
        default:
            return Get(a, *c, base, key_only, lock, wait);
    }
}

Engine::Engine(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    if (!options.commit_hook) options.commit_hook = DefaultCommitHook();
    impl_->options = std::move(options);
}

Engine::~Engine() {
    impl_->CheckFork();
    impl_->CloseAll();
}

int16_t Engine::Call(uint16_t operation, void* pos_block, void* data_buffer, uint32_t* data_length,
                     void* key_buffer, uint8_t key_length, int8_t key_number) {
    Args a{operation,
           pos_block,
           static_cast<uint8_t*>(data_buffer),
           data_length,
           static_cast<uint8_t*>(key_buffer),
           key_length,
           key_number};
    return impl_->Dispatch(a);
}

void Engine::CloseAll() {
    impl_->CheckFork();
    impl_->CloseAll();
}

int16_t Engine::ChangeStamp(const void* pos_block, uint64_t* stamp) {
    impl_->CheckFork();
    const Cursor* c = impl_->FindCursor(pos_block);
    if (c == nullptr || c->file == nullptr || !c->file->store) return kFileNotOpen;
    // A snapshot held since an earlier read would give its own stamp.
    impl_->AgeSnapshots();
    impl_->ShareReads(*c->file, false);
    return c->file->store->ChangeStamp(stamp);
}

int16_t Engine::HoldFile(const void* pos_block, int wait_ms) {
    impl_->CheckFork();
    const Cursor* c = impl_->FindCursor(pos_block);
    if (c == nullptr || c->file == nullptr || !c->file->store) return kFileNotOpen;
    return c->file->store->Hold(wait_ms);
}

void Engine::ReleaseFileHold(const void* pos_block) {
    impl_->CheckFork();
    const Cursor* c = impl_->FindCursor(pos_block);
    if (c != nullptr && c->file != nullptr && c->file->store) c->file->store->ReleaseHold();
}

void Engine::SetArchiveServers(std::vector<ArchiveServer> servers) {
    impl_->options.archive_servers = std::move(servers);
}

int16_t Engine::CheckServers(std::string* message) {
    impl_->CheckFork();
    for (const ArchiveServer& s : impl_->options.archive_servers) {
        std::shared_ptr<PgConnection> conn;
        std::string text;
        const int16_t st = impl_->Connection(s, &conn, &text);
        if (st != kOk) {
            if (message) *message = (s.name.empty() ? s.root : s.name) + " " + text;
            return st;
        }
    }
    return kOk;
}

uint64_t Engine::ServerRoundTrips() const {
    uint64_t n = 0;
    for (const auto& [name, conn] : impl_->connections) n += conn->round_trips;
    return n;
}

Engine& ProcessEngine() {
    static Engine engine;
    return engine;
}

int16_t BTRCALL(uint16_t operation, void* pos_block, void* data_buffer, uint32_t* data_length,
                void* key_buffer, uint8_t key_length, int8_t key_number) {
    return ProcessEngine().Call(operation, pos_block, data_buffer, data_length, key_buffer,
                                key_length, key_number);
}

int16_t VerifyFile(const std::string& path, std::string* report) {
    // A transaction that died while committing this file is undone first, as
    // any opener of the file does.
    for (const std::string& journal : {LockFile::PendingAt(path), JournalPathFor(path)}) {
        if (journal.empty() || access(journal.c_str(), F_OK) != 0) continue;
        const int16_t st = ResolveJournal(journal, EngineOptions{}.lock_wait_ms);
        if (st != kOk) {
            if (report)
                *report += "an interrupted transaction could not be undone: status " +
                           std::to_string(st) + "\n";
            return st;
        }
    }
    return VerifyStore(path, report);
}

}  // namespace xfr::btrieve
