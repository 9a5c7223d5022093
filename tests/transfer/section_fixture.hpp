#pragma once
// The fakes a section's tests work on, and a return as the run hands it to a
// section record: nothing stored, no rows or marks, the front page and the
// status record read into their work areas, a fresh return context.
#include <gtest/gtest.h>

#include <initializer_list>

#include "transfer/fakes.hpp"
#include "transfer/return_context.hpp"

namespace xfr::transfer::test {

class SectionFixture : public ::testing::Test {
  protected:
    template <typename Archives>
    explicit SectionFixture(const Archives& list) {
        for (int a : list) archives.Add(a);
    }
    explicit SectionFixture(std::initializer_list<int> list) {
        for (int a : list) archives.Add(a);
    }

    // A return of `return_type`, its forced data recorded when `recording`.
    void NewReturn(int return_type, bool recording) {
        archives.stored.clear();
        archives.rows.clear();
        archives.log.clear();
        marks.marks.clear();
        archives.ReadKey1(1);
        archives.ReadKey1(88);
        rc = ReturnContext{};
        rc.ReturnTypeCode = return_type;
        rc.RecordingForced = recording;
    }

    FakeArchives archives;
    FakeMarks marks;
    ReturnContext rc;
};

}  // namespace xfr::transfer::test
