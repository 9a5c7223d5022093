#pragma once
// The section procedures' interfaces over the real archive layer: the input
// line in the work area of its layout, the return's archives in their work
// areas (record objects, key-1 reads of the current document, inserts and
// updates, the force-data merge of the changed-test) and the field marks in
// the return's forced-data file.
#include <map>
#include <string>

#include "archive/archive_context.hpp"
#include "transfer/field_transfer.hpp"
#include "transfer/forced_data.hpp"

namespace xfr::transfer {

// The current line of an input file, in the work area of its layout.
class WorkAreaInput : public InputRecord {
  public:
    WorkAreaInput(archive::ArchiveContext& ctx, int archive) : ctx_(ctx), archive_(archive) {}
    int Archive() const override { return archive_; }
    std::string Text(int iPrg, int iLen) const override;
    // Upper-casing is switched off for the read and on again afterwards, as
    // every record object has it on during a run.
    std::string TextAsWritten(int iPrg, int iLen) const override;
    SourceField Field(int number) const override;

  private:
    archive::ArchiveContext& ctx_;
    int archive_;
};

// The return's archives in their work areas. Each operation makes its
// archive current and restores the previous current archive. The
// pre-transfer images kept here are what the force-data merge of the work
// areas reads; the reference entries come from the forced-data file.
class WorkAreaArchives : public ReturnArchives {
  public:
    WorkAreaArchives(archive::ArchiveContext& ctx, const ForcedData* forced);
    ~WorkAreaArchives() override;
    WorkAreaArchives(const WorkAreaArchives&) = delete;
    WorkAreaArchives& operator=(const WorkAreaArchives&) = delete;

    void ResetArea(int archive) override;
    bool ReadKey1(int archive) override;
    std::string Record(int archive) override;
    void KeepImage(int archive) override;
    void DropImage(int archive) override;
    bool Changed(int archive, bool merge_forced) override;
    void Insert(int archive) override;
    void Update(int archive) override;
    void NewRow(int archive) override;
    bool ReadKey(int archive, int key, const std::string& value) override;
    void SetRow(int archive, const std::string& row) override;

    std::string Text(int archive, int iPrg, int iLen) override;
    void SetText(int archive, int iPrg, int iLen, bool bNumAscii, std::string value) override;
    int16_t Integer(int archive, int iPrg) override;
    void SetInteger(int archive, int iPrg, int16_t value) override;
    void SetDouble(int archive, int iPrg, int iDec, bool bAllDecimali, double value) override;
    void SetDate(int archive, int iPrg, int iLen, std::string value) override;
    void SetComboInteger(int archive, int iIp, int iPrg, int16_t value) override;
    void SetComboString(int archive, int iIp, int iPrg, int iLen, bool bNumAscii,
                        std::string value) override;

    FieldReading ReadField(int archive, int field) override;
    void WriteFieldText(int archive, int field, const std::string& text) override;

    void PrepareDocument(const std::vector<int>& archives) override;
    void WriteDocument(bool merge_forced) override;

  private:
    void SetMerge(bool merge_forced);

    archive::ArchiveContext& ctx_;
    const ForcedData* forced_;
    std::map<int, std::string> images_;
    archive::ForcedMerge saved_merge_;
};

// SegnaCampo's sink: the working document of the return's forced-data file,
// empty values included.
class ForcedDataMarks : public FieldMarks {
  public:
    explicit ForcedDataMarks(ForcedData& forced) : forced_(forced) {}
    void Record(int archive, int field, const std::string& value) override {
        forced_.RecordWrittenValue(archive, field, value, false);
    }

  private:
    ForcedData& forced_;
};

}  // namespace xfr::transfer
