#pragma once
// The archive access layer: record operations on archives named by archive
// number. Every record operation works on the current archive of the context
// (its file is the layout's file number), opens the file on first use
// (creating it, folders included, when it does not exist) and loads the record
// read into the current buffer of the archive's work area. Operations give the
// engine status (0 = success); engine errors are shown as the suite's
// messages unless the context's suppression switch is on.
//
// Positions are 4-character texts; keys are texts of record characters padded
// with NULs (or cut) to the key length of the catalogue. Key numbers count
// from 1.
// Module: Lib_NEWIND.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_context.hpp"

namespace xfr::archive {

// The full Windows path of a file of the catalogue.
std::string ArchivePath(ArchiveContext& ctx, int file);
// The host path of ArchivePath: a path under the installation's drive, or the
// bare name (relative to the working folder) when the path has no drive.
std::filesystem::path ArchiveHostPath(ArchiveContext& ctx, int file);

int16_t OpenArchiveFile(ArchiveContext& ctx, int file, int mode);
int16_t OpenCurrentArchive(ArchiveContext& ctx);
// `fail_if_exists`: in, fail with 59 when the file exists; cleared when the
// file did not exist and this call made it. The file is then created
// exclusively: when another process made it meanwhile the result is 59 (not
// reported) and its file is left as it is, for the caller to open. Without
// the flag an existing file is replaced.
int16_t CreateArchiveFile(ArchiveContext& ctx, int file, bool& fail_if_exists);
int16_t CreateCurrentArchive(ArchiveContext& ctx);
int16_t CloseArchiveFile(ArchiveContext& ctx, int file);
int16_t CloseCurrentArchive(ArchiveContext& ctx);
// Closes every open file, then deletes the temporary files of this process.
void CloseAllArchives(ArchiveContext& ctx);

int16_t ReadEqual(ArchiveContext& ctx, std::string& position, int key, std::string_view key_in,
                  std::string& key_out, int lock_bias = 0);
int16_t ReadGreaterOrEqual(ArchiveContext& ctx, std::string& position, int key,
                           std::string_view key_in, std::string& key_out, int lock_bias = 0);
int16_t ReadLess(ArchiveContext& ctx, std::string& position, int key, std::string_view key_in,
                 std::string& key_out, int lock_bias = 0);
int16_t ReadLessOrEqual(ArchiveContext& ctx, std::string& position, int key,
                        std::string_view key_in, std::string& key_out, int lock_bias = 0);
int16_t ReadNext(ArchiveContext& ctx, std::string& position, int key, std::string_view key_in,
                 std::string& key_out);
int16_t ReadFirst(ArchiveContext& ctx, std::string& position, int key, std::string& key_out);
int16_t ReadByPosition(ArchiveContext& ctx, const std::string& position, int key,
                       std::string& key_out, int lock_bias = 0);

// Key-only reads: no record is loaded.
int16_t KeyEqual(ArchiveContext& ctx, int key, std::string_view key_in, std::string& key_out);
int16_t KeyGreaterOrEqual(ArchiveContext& ctx, int key, std::string_view key_in,
                          std::string& key_out);
int16_t KeyLess(ArchiveContext& ctx, int key, std::string_view key_in, std::string& key_out);
int16_t KeyLessOrEqual(ArchiveContext& ctx, int key, std::string_view key_in, std::string& key_out);

int16_t GetRecordPosition(ArchiveContext& ctx, std::string& position);
int16_t InsertRecord(ArchiveContext& ctx, std::string& position, int key, std::string& key_out);
int16_t UpdateRecord(ArchiveContext& ctx, std::string& position, int key, std::string& key_out,
                     int& data_length);
int16_t DeleteRecord(ArchiveContext& ctx, const std::string& position, int key);
int16_t UnlockRecord(ArchiveContext& ctx);
int16_t UnlockAll(ArchiveContext& ctx);
int16_t ResetClient(ArchiveContext& ctx);
int16_t StopClient(ArchiveContext& ctx);

// A transaction of the record manager: every write of every archive file
// between Begin and End is kept or undone as one, also when the process dies
// on the way (see docs/btrieve.md). Other processes see the writes at End;
// Abort (and Reset, Stop) undo them. Record locks taken inside are released
// by End and Abort. Files written inside stay open until End or Abort.
// Statuses as the engine's (37 a transaction is already open, 39 none is,
// 85 another process kept a file busy beyond the wait); a non-zero status is
// reported as for the client calls (message 90017 with operation and status).
int16_t BeginTransaction(ArchiveContext& ctx);
int16_t EndTransaction(ArchiveContext& ctx);
int16_t AbortTransaction(ArchiveContext& ctx);
// The record manager's change stamp of an archive's file (open): equal
// stamps mean that nobody committed a change of the file between them.
// Not 0 when it cannot be had; no error is shown.
int16_t ChangeStamp(ArchiveContext& ctx, int archive, std::uint64_t& stamp);

// Free space below which nothing can be written whole (message 90029), and
// below which the user is warned (message 90041).
inline constexpr std::uint64_t kFreeSpaceNone = 65536;
inline constexpr std::uint64_t kFreeSpaceLow = 2048000;

// The free bytes of the disk that holds the Windows path `path` (its folder,
// or the nearest existing folder above it); nothing when it cannot be told.
std::optional<std::uint64_t> FreeSpaceOfPath(ArchiveContext& ctx, const std::string& path);

// The free-space check of the inserts, made once before a run writes
// anything into `folder`: false, after messages 90029 and 90041, when less
// than kFreeSpaceNone bytes are free; below kFreeSpaceLow 90041 warns and the
// run goes on. Always true when CFG\NOSPACE.INI switches the check off.
bool RoomToRun(ArchiveContext& ctx, const std::string& folder);

// Whether CFG\NOSPACE.INI (any letter case) switches the free-space check
// off, as it stands now. A lookup that did not find it is taken again while
// the CFG folder keeps its identity and modification time.
bool FreeSpaceCheckOff(ArchiveContext& ctx);

// Shows an engine error as the suite's message (nothing for the normal
// statuses 0, 4, 9, 25, 59 or while errors are suppressed).
void ReportArchiveError(ArchiveContext& ctx, int file, int operation, int status);

// The key length of key `key` of `file` (0 when the catalogue has no such key).
int KeyLength(ArchiveContext& ctx, int file, int key);

}  // namespace xfr::archive
