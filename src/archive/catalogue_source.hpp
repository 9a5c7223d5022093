#pragma once
// The readable sources of the catalogues and of the message file, and their
// translation into the catalogue files (see docs/catalogue.md):
//
//   SRC/<catalogue>/files.txt          one line per record-manager file
//   SRC/<catalogue>/keys.txt           keys and their segments
//   SRC/<catalogue>/combos.txt         list values of list fields
//   SRC/<catalogue>/layouts/NNNN.txt   one record layout and its fields
//   SRC/<catalogue>/data/NNNN.tsv      records of a layout stored in a table
//                                      file (one a line, fields TAB-separated)
//   SRC/messages.txt                   the message file (or messages.txt beside SRC)
//
// Sources are UTF-8; the catalogue files hold Windows-1252.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/catalogue.hpp"

namespace xfr::services {
class ClsMsg;
}
namespace xfr::btrieve {
class Engine;
}

namespace xfr::archive {

struct SourceField {
    int number = 0;
    int position = 0;  // iPrg
    int type = 0;
    int length = 0;
    int decimals = 0;
    int bits = 0;
    std::string name;
    bool overlap = false;
    int line = 0;
};

struct SourceTable {
    int number = 0;
    int file = 0;
    int parent = 0;
    int record_length = 0;
    int flags = 0;
    char file_length = 'N';
    int memo = 0;
    char skip_combo = 'N';
    std::string name;
    std::vector<SourceField> fields;
    std::string origin;  // the source file
    int line = 0;
};

struct SourceFile {
    FileDescriptor d;
    int line = 0;
};

struct SourceSegment {
    int file = 0, key = 0, segment = 0;
    int position = 0, length = 0, flags = 0, type = 99;
    int line = 0;
};

struct SourceKey {
    int file = 0, key = 0;
    int segments = 0, length = 0;
    int line = 0;
};

struct SourceCombo {
    int table = 0, field = 0;
    int type = 0;      // field type of the list (6 and 9 hold integer images)
    int length = 0;    // length of one value
    char check = '1';  // '0' = values are checked
    std::string name, description, description2;
    std::vector<std::string> values;  // as written in the source
    int line = 0;
};

// The records of a layout whose file the build fills (data/NNNN.tsv): each
// row holds the layout's fields in number order, as written (UTF-8).
struct SourceData {
    int table = 0;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lines;  // the source line of each row
    std::string origin;      // the source file
};

struct SourceCatalogue {
    std::string name;  // "760", "TCO"
    std::vector<SourceFile> files;
    std::vector<SourceKey> keys;
    std::vector<SourceSegment> segments;
    std::vector<SourceTable> tables;
    std::vector<SourceCombo> combos;
    std::vector<SourceData> data;
};

struct SourceMessage {
    int32_t id = 0;
    int32_t style = 0;
    std::string text;  // UTF-8
    int line = 0;
};

// A place that the program addresses: a field of a layout at a position (and
// of a kind and length), or a field number; or a key of a file.
struct SourceRequirement {
    int table = 0;
    int position = -1;    // iPrg, -1 = any
    int length = -1;      // -1 = any
    std::string kind;     // text, int, long, single, double, date, memo or "" (any)
    int field = -1;       // field number, -1 = any
    int key = -1;         // with `table` as file number: a key that must exist
    int key_length = -1;  // its length
    std::string line_text;
    std::string origin;  // required.txt or requirements.tsv
    int line = 0;
};

struct CatalogueSource {
    std::vector<SourceCatalogue> catalogues;  // in load order
    std::vector<SourceMessage> messages;
    std::vector<SourceRequirement> requirements;  // SRC/required.txt, SRC/requirements.tsv
};

// Whether a field of the given raw type code is of a requirement's kind.
bool FieldIsOfKind(int type, const std::string& kind);

// Reads SRC: the catalogue folders "760" and "TCO" (in this order, then any
// other folder holding a files.txt or layouts folder, by name) and
// messages.txt. Problems are added to `errors` as "file:line: text".
CatalogueSource ReadCatalogueSource(const std::filesystem::path& src,
                                    std::vector<std::string>& errors);

// Consistency problems of a source, one line each.
std::vector<std::string> CheckCatalogueSource(const CatalogueSource& source);

// Writes the catalogue files of every catalogue, the files of the layouts
// that carry records (data/NNNN.tsv: the file of the layout, under its name
// in the file catalogue, with its keys) and MSGTAB.BTR into `out`.
// Gives false with lines in `errors` when a file cannot be written.
bool BuildCatalogue(const CatalogueSource& source, btrieve::Engine& engine,
                    const std::filesystem::path& out, std::vector<std::string>& errors);

// Writes the source of one catalogue as loaded by the loader (layouts, files,
// keys, lists). Field names are not stored in the catalogue files and come
// back as "-" unless a list entry names the field.
SourceCatalogue CatalogueToSource(const std::string& name, Catalogue& catalogue);
std::vector<SourceMessage> MessagesToSource(const std::vector<services::ClsMsg>& messages);

// Source texts in the canonical form the tools write.
std::string FormatFiles(const SourceCatalogue& c);
std::string FormatKeys(const SourceCatalogue& c);
std::string FormatCombos(const SourceCatalogue& c);
std::string FormatLayout(const SourceTable& t);
std::string FormatMessages(const std::vector<SourceMessage>& messages);

// Writes a catalogue source tree (canonical form) under `dir`.
bool WriteCatalogueSource(const std::vector<SourceCatalogue>& catalogues,
                          const std::vector<SourceMessage>& messages,
                          const std::filesystem::path& dir, std::vector<std::string>& errors);

}  // namespace xfr::archive
