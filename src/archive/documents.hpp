#pragma once
// Documents: a return is a document made of one record in each archive of the
// form descriptor's list (ColTabDb), sharing key 1. These routines prepare the
// work areas of a document and write it back.
// Module: INITCLSAREE_.
#include <cstdint>

#include "archive/archive_context.hpp"

namespace xfr::archive {

// Fills the work areas of the document's archives for a new (BufState 1) or an
// existing document (2 or 4); any other state shows message 90043.
void PrepareBuffers(ArchiveContext& ctx);
// Reads the archive's record of the current document by key 1 or prepares a
// new record (nothing when the area already has a record position).
void LoadDocumentRecord(ArchiveContext& ctx, int archive);
// Insert / update of the current archive's record, with its derived key
// fields rebuilt first by the context's `derive_key_fields`. Without it they
// write nothing: the box says so, the write counts as failed and they give
// 41 (operation not allowed).
int16_t InsertCurrentRecord(ArchiveContext& ctx);
int16_t UpdateCurrentRecord(ArchiveContext& ctx);
// Writes every record of the document as its state asks.
void WriteDocument(ArchiveContext& ctx);

}  // namespace xfr::archive
