/*
 * Builds small catalogue sources in memory and a gtest fixture that writes them to a temporary
 * folder and loads them through a Catalogue. Field, Table and File fill one source record each and
 * derive names from the number, so tests give only the numbers that matter. The fixture connects
 * an engine and a capturing message sink to a MessageTable whose stop callback counts aborts. It
 * then passes both to the Catalogue, and tests read the sink and the counter after each load.
 */
#pragma once
// Small catalogues built on disk for the loader and tool tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/catalogue.hpp"
#include "archive/catalogue_source.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/message_box.hpp"
#include "platform/temp_dir.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"

namespace xfr::archive::test {

using TempFolder = platform::test_support::TempDir;

// Each field is named "F" plus its number, so field 3 is "F3". bits is 3 unless the test passes
// another value.
inline SourceField Field(int number, int position, int type, int length, int bits = 3) {
    SourceField f;
    f.number = number;
    f.position = position;
    f.type = type;
    f.length = length;
    f.bits = bits;
    f.name = "F" + std::to_string(number);
    return f;
}

// Flags and parent default to 0. origin is a layout path built from the number, so layout 5 gets
// "layouts/5.txt".
inline SourceTable Table(int number, int file, int reclen, std::vector<SourceField> fields,
                         int flags = 0, int parent = 0) {
    SourceTable t;
    t.number = number;
    t.file = file;
    t.record_length = reclen;
    t.fields = std::move(fields);
    t.flags = flags;
    t.parent = parent;
    t.name = "T" + std::to_string(number);
    t.origin = "layouts/" + std::to_string(number) + ".txt";
    return t;
}

// The record length is narrowed to int16_t and used as the buffer length too. The page size is
// always 4096.
inline SourceFile File(int number, int reclen, int keys = 1) {
    SourceFile f;
    f.d.number = number;
    f.d.name = "F" + std::to_string(number) + ".BTR";
    f.d.location = "ARC";
    f.d.record_length = static_cast<int16_t>(reclen);
    f.d.page_size = 4096;
    f.d.buffer_length = static_cast<int16_t>(reclen);
    f.d.key_count = static_cast<int16_t>(keys);
    f.d.compress = 'N';
    f.d.variable = 'N';
    f.d.s_char = 'N';
    return f;
}

// A loader with its own engine, message capture and abort counter.
struct LoaderFixture : public ::testing::Test {
    TempFolder dir;
    btrieve::Engine engine;
    platform::CapturingMessageSink sink;
    int aborts = 0;
    // Members are built in declaration order, so sink and aborts exist before this lambda captures
    // them, and messages exists before catalogue uses it.
    services::MessageTable messages{sink, [this] { ++aborts; }};
    Catalogue catalogue{engine, messages, services::MessageLoader(engine, messages)};

    // Builds `source` into the temporary folder.
    void Build(const CatalogueSource& source) {
        std::vector<std::string> errors;
        // A fatal assertion in a helper returns only from Build, not from the test. Only the first
        // builder error is printed.
        ASSERT_TRUE(BuildCatalogue(source, engine, dir.path(), errors))
            << (errors.empty() ? "" : errors.front());
    }
    // Loads the catalogues of `names` the way the start-up does: both
    // vectors first, then both catalogues.
    bool Load(const std::vector<std::string>& names) {
        // Returns at the first failure, so no later name is loaded once one of them fails.
        for (const auto& n : names) {
            if (!catalogue.LoadFieldVector(n, dir.path())) return false;
        }
        for (const auto& n : names) {
            if (!catalogue.LoadCatalogue(n, dir.path())) return false;
        }
        return true;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& s : sink.shown) out.push_back(s.text);
        return out;
    }
};

}  // namespace xfr::archive::test
