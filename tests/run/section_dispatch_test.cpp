// The section dispatch table's shape: one row per export of sections 2 to
// 22, in processing order, each with the procedures its way of calling
// needs, so that a file's row alone tells what becomes of its records.
#include "run/section_dispatch.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "run/input_files.hpp"

namespace xfr::run {
namespace {

TEST(SectionDispatch, OneRowPerExportInProcessingOrder) {
    const auto files = InputFiles();
    const auto rows = SectionRows();
    ASSERT_EQ(rows.size(), 21u);
    ASSERT_EQ(files.size(), rows.size() + 1);
    EXPECT_EQ(files[0].name, "760-ANA");
    EXPECT_EQ(FindSectionRow("760-ANA"), nullptr);
    EXPECT_EQ(FindSectionRow("XX-NONE"), nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].file, files[i + 1].name) << i;
        EXPECT_EQ(FindSectionRow(rows[i].file), &rows[i]) << rows[i].file;
    }
}

TEST(SectionDispatch, EveryRowHasWhatItsCallAndPreparationUse) {
    std::set<int> rows_files;
    for (const SectionRow& row : SectionRows()) {
        SCOPED_TRACE(std::string(row.file));
        EXPECT_NE(row.transfer, nullptr);
        EXPECT_EQ(row.kind, FindInputFile(row.file)->subject_filter == 1 ? 1 : 0);
        EXPECT_EQ(row.mark != nullptr, row.call == Call::kIrap);
        EXPECT_EQ(row.irap_flag != 0, row.call == Call::kIrap);
        EXPECT_EQ(row.alternate != nullptr,
                  row.call == Call::kBySubject || row.call == Call::kByOfficerKind);
        EXPECT_EQ(row.clear != nullptr, row.prepare == Prepare::kPublicEntity);
        const bool clears_rows =
            row.prepare == Prepare::kClearUnlocked || row.prepare == Prepare::kClearIrapRows;
        EXPECT_EQ(row.rows_file != 0, clears_rows);
        // The rows a file clears are those of its own layout.
        if (clears_rows) {
            EXPECT_EQ(row.rows_file, FindInputFile(row.file)->archive);
            rows_files.insert(row.rows_file);
        }
        // The procedures the run calls are the row's, all of them.
        const SectionProcedures p = ProceduresOf(row);
        EXPECT_EQ(static_cast<bool>(p.transfer), row.transfer != nullptr);
        EXPECT_EQ(static_cast<bool>(p.alternate), row.alternate != nullptr);
        EXPECT_EQ(static_cast<bool>(p.mark), row.mark != nullptr);
        EXPECT_EQ(static_cast<bool>(p.clear), row.clear != nullptr);
    }
    EXPECT_EQ(rows_files, (std::set<int>{831, 832, 833}));
}

}  // namespace
}  // namespace xfr::run
