#pragma once
// Derived key fields: fields of some archives that are copies or compositions
// of other fields of the same record, kept for the return program's searches.
// The record writers of the work areas rebuild them immediately before each
// insert and update.
// Module: GETASEC_.
#include <string>

#include "archive/archive_context.hpp"

namespace xfr::transfer {

// Rebuilds the derived fields of the current archive's record in its work
// area; archives without derived fields are left untouched.
void CalcolaCampiChiave(archive::ArchiveContext& ctx);

// The composite key of archives 25 (58 characters) and 26 (52 characters) of
// the current archive's record; "" for any other archive.
std::string ChiaveComposta(archive::ArchiveContext& ctx);

// Day-month-year (8 characters) to year-month-day.
std::string DataAMG(const std::string& date);

// Makes the context's record writers call CalcolaCampiChiave.
void InstallKeyFieldDeriver(archive::ArchiveContext& ctx);

}  // namespace xfr::transfer
