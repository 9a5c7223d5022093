// Moving record-manager files between a local folder and a server (the
// migration of a company's archives, xfr760-admin archive-server): a file
// is copied as it is stored, every record at its position and every key entry
// with its duplicate order, then both copies are read back and compared record
// for record and entry for entry. The source is left as it is.
#pragma once

#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"

namespace xfr::btrieve {

// The name on `server` of the local path `path` (under server.root), or ""
// when the path lies elsewhere.
std::string ServerName(const ArchiveServer& server, const std::string& path);

// Copies the local file `path` to `server` under `name` (59 when the server
// has such a file already); a copy that does not compare equal is removed.
// `report` receives the reason of a failure.
int16_t CopyToServer(const std::string& path, const ArchiveServer& server, const std::string& name,
                     std::string* report);
// Copies the file `name` of `server` to the local path `path` (59 when it exists).
int16_t CopyFromServer(const ArchiveServer& server, const std::string& name,
                       const std::string& path, std::string* report);

// The names of the files on `server` beginning with `prefix`.
int16_t ListOnServer(const ArchiveServer& server, const std::string& prefix,
                     std::vector<std::string>* names, std::string* report);
// Removes the file `name` from `server` (85 while anyone has it open).
int16_t RemoveFromServer(const ArchiveServer& server, const std::string& name, std::string* report);

// Integrity check of the file `name` of `server`: every key holds exactly the
// entries its records give (unique keys without duplicates), every record has
// the file's length. kOk, or the status of the failure (kIoError for a damaged
// file, kFileNotFound, or the connection's status); `report` receives one line
// per problem.
int16_t VerifyOnServer(const ArchiveServer& server, const std::string& name, std::string* report);
// The same for several files on one connection: the status of the first that
// fails; each file's problems after its name.
int16_t VerifyOnServer(const ArchiveServer& server, const std::vector<std::string>& names,
                       std::string* report);
// VerifyFile for a path that may lie on one of `servers`' drives.
int16_t VerifyFileAt(const std::vector<ArchiveServer>& servers, const std::string& path,
                     std::string* report);

// True when `path` is a local record-manager file.
bool IsLocalFile(const std::string& path);

}  // namespace xfr::btrieve
