/*
 * Builds the test installation that the archive tests run against. BuiltCatalogue compiles the
 * sample catalogue source once per variant name, and VariantCatalogue can change it first.
 * ArchiveFixture::SetUp makes a temporary prefix with X: and C: drive folders, loads the "760" and
 * "TCO" field vectors and catalogues, and creates a context with settings for company 001, user 5
 * and process 1234. The messages it shows are captured in sink, and Shown() hands them back.
 * TearDown destroys the context, catalogue and engine in that order and removes the prefix.
 */
#pragma once
// A temporary installation with the sample catalogue built and loaded, a
// record manager, captured messages and an archive context whose work areas
// are created as at start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_context.hpp"
#include "archive/catalogue.hpp"
#include "archive/catalogue_source.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"

namespace xfr::archive::test {

namespace fs = std::filesystem;

inline fs::path MakeTempFolder(const char* stem) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
    // mkdtemp replaces the six X's and creates the folder; removing it is left to the caller.
    return fs::path(mkdtemp(tmpl.data()));
}

// The sample catalogue source, optionally changed, built once per variant
// into a folder that lives as long as the test program.
inline fs::path BuiltCatalogue(const std::string& variant,
                               const std::function<void(CatalogueSource&)>& change = {}) {
    // The cache is keyed only by variant name, so `change` takes effect on the first call for a
    // name. Later calls return that first build whatever `change` they pass.
    static std::map<std::string, fs::path> built;
    auto it = built.find(variant);
    if (it != built.end()) return it->second;
    std::vector<std::string> errors;
    CatalogueSource source =
        ReadCatalogueSource(fs::path(XFR760_SOURCE_DIR) / "sample" / "catalog", errors);
    // EXPECT rather than ASSERT: a source or build error marks the test failed but still returns a
    // folder.
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
    if (change) change(source);
    const fs::path dir = MakeTempFolder("xfrcatalog");
    btrieve::Engine engine;
    EXPECT_TRUE(BuildCatalogue(source, engine, dir, errors))
        << (errors.empty() ? "" : errors.front());
    built[variant] = dir;
    // The static object's destructor runs at program exit and removes every built folder, ignoring
    // errors.
    static struct Cleanup {
        std::map<std::string, fs::path>* m;
        ~Cleanup() {
            for (auto& [k, p] : *m) {
                std::error_code ec;
                fs::remove_all(p, ec);
            }
        }
    } cleanup{&built};
    return dir;
}

// Changes of the "variant" catalogue: archive 70 lives in a temporary file
// whose key is case-insensitive, archive 15 field 18 is a double with the
// decimals rule 1 (position 340), and a few files of the other locations exist.
inline void VariantCatalogue(CatalogueSource& src) {
    // Only the first catalogue of the source is changed.
    SourceCatalogue& c = src.catalogues.front();
    for (SourceFile& f : c.files) {
        if (f.d.number == 70) {
            f.d.location = "TMP";
            f.d.name = "W_xx.BTR";
        }
    }
    for (SourceSegment& s : c.segments) {
        if (s.file == 70) s.flags |= 32;
    }
    for (SourceTable& t : c.tables) {
        if (t.number != 15) continue;
        for (SourceField& f : t.fields) {
            if (f.position == 340) {
                f.type = 8;
                f.decimals = 1;
            }
        }
    }
    auto add = [&c](int number, const char* name, const char* location, int group) {
        // Each added file copies the first file's description, then takes its own number, name and
        // location. Its single key of one 4-byte segment at position 1 matches the 4-byte keys the
        // tests use.
        SourceFile f = c.files.front();
        f.d.number = number;
        f.d.name = name;
        f.d.location = location;
        f.d.group_bits = static_cast<int16_t>(group);
        f.d.key_count = 1;
        f.d.record_length = 100;
        f.d.buffer_length = 100;
        c.files.push_back(f);
        SourceKey k;
        k.file = number;
        k.key = 1;
        k.segments = 1;
        k.length = 4;
        c.keys.push_back(k);
        SourceSegment s;
        s.file = number;
        s.key = 1;
        s.segment = 1;
        s.position = 1;
        s.length = 4;
        s.flags = 258;
        s.type = 0;
        c.segments.push_back(s);
    };
    add(901, "MULTI_T.BTR", "TMP", 0);
    add(902, "Dxxx.BTR", "OLD", 1);
    add(903, "SHARED.BTR", "DB_", 0);
    add(904, "R19001.BTR", "RED", 0);
    add(905, "NOWHERE.BTR", "ZZZ", 0);
    add(906, "TABELLE.BTR", "PRG", 0);
    add(907, "Wxx_T.BTR", "TMP", 0);
}

class ArchiveFixture : public ::testing::Test {
  protected:
    explicit ArchiveFixture(std::string variant = "sample") : variant_(std::move(variant)) {}

    void SetUp() override {
        catalog_dir = variant_ == "variant" ? BuiltCatalogue("variant", VariantCatalogue)
                                            : BuiltCatalogue("sample");
        prefix = MakeTempFolder("xfrarc");
        // Only drives with a folder under dosdevices resolve, which is why Q: fails in the folder
        // test.
        fs::create_directories(prefix / "dosdevices" / "x:");
        fs::create_directories(prefix / "dosdevices" / "c:" / "windows");
        installation = std::make_unique<platform::Installation>(prefix);
        engine = std::make_unique<btrieve::Engine>();
        messages = std::make_unique<services::MessageTable>(sink);
        catalogue = std::make_unique<Catalogue>(*engine, *messages,
                                                services::MessageLoader(*engine, *messages));
        ASSERT_TRUE(catalogue->LoadFieldVector("760", catalog_dir));
        ASSERT_TRUE(catalogue->LoadFieldVector("TCO", catalog_dir));
        ASSERT_TRUE(catalogue->LoadCatalogue("760", catalog_dir));
        ASSERT_TRUE(catalogue->LoadCatalogue("TCO", catalog_dir));
        ctx = std::make_unique<ArchiveContext>(*engine, *catalogue, *messages, Settings());
        // The archives these tests write have no derived key fields.
        ctx->derive_key_fields = [](ArchiveContext&) {};
        ctx->CreateWorkAreas();
        ctx->SetAreaSwitches(true, true);
        // Messages shown during loading are dropped, so Shown() holds only those of the test body.
        sink.shown.clear();
    }

    void TearDown() override {
        // Torn down in reverse of construction: the context uses catalogue and engine, and the
        // catalogue uses the engine.
        ctx.reset();
        catalogue.reset();
        engine.reset();
        std::error_code ec;
        fs::remove_all(prefix, ec);
    }

    ArchiveSettings Settings() const {
        ArchiveSettings s;
        s.installation = installation.get();
        s.archive_drive = "X:";
        s.root = "ROOT";
        s.year_folder = "\\ROOT\\2020\\760-2020";
        s.archive_folder = s.year_folder + "\\ARCHIVI";
        s.tables_folder = s.year_folder + "\\TABELLE";
        s.cfg_folder = s.archive_folder + "\\CFG";
        s.company_folder_pattern = s.archive_folder + "\\xxx";
        s.company_code = "001";
        // Company 001's folder is drive + archive folder + code, giving
        // X:\ROOT\2020\760-2020\ARCHIVI\001, the folder most expected paths start from.
        s.company_archive_folder = "X:" + s.archive_folder + "\\001";
        s.shared_db_folder = "X:\\ROOT\\DBCOMUNE";
        s.user_number = 5;
        s.process_id = 1234;
        return s;
    }

    // The host path of a Windows path of the installation.
    fs::path Host(const std::string& windows) const {
        auto p = installation->HostPath(windows);
        // An empty path when the Windows path does not map onto the installation.
        return p ? *p : fs::path();
    }

    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        for (const auto& s : sink.shown) out.push_back(s.text);
        return out;
    }

    // The number of the field of `table` at position `prg` (0 when none).
    int FieldAt(int table, int prg) const {
        // Fields are numbered from 1; the first with this position and a non-zero length is taken.
        for (int n = 1; n <= catalogue->FieldCount(table); ++n) {
            const FieldEntry e = catalogue->GetFieldEntry(table, n);
            if (e.position == prg && e.length > 0) return n;
        }
        ADD_FAILURE() << "no field at " << prg << " in layout " << table;
        return 0;
    }

    // A return in archive 1 with return number `number` (its parent key).
    void SetReturn(const std::string& number) {
        // Sets archive 1's parent key and makes it the main archive.
        ctx->Area(1).SetKeyPadre(number);
        ctx->main_archive = 1;
    }

    std::string variant_;
    fs::path catalog_dir;
    fs::path prefix;
    std::unique_ptr<platform::Installation> installation;
    std::unique_ptr<btrieve::Engine> engine;
    platform::CapturingMessageSink sink;
    std::unique_ptr<services::MessageTable> messages;
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<ArchiveContext> ctx;
};

class VariantFixture : public ArchiveFixture {
  protected:
    VariantFixture() : ArchiveFixture("variant") {}
};

}  // namespace xfr::archive::test
