#pragma once
// The record object: typed, position-addressed access to the record that sits
// in one of the buffers of an archive's work area.
//
// Positions (iPrg) are twice the field's 0-based byte offset in the record;
// lengths (iLen) count record bytes. The buffers are plain bytes here: byte
// n of the record is byte iPrg / 2 of the buffer. Every field write compares
// the new bytes with the stored ones and marks the buffer changed (AreaUpd and
// AreaIns) only when they differ. Text read from a buffer and text about to be
// written has its NULs turned into blanks (memo and binary fields excepted).
//
// Fields outside the record are never touched: bytes beyond the record read as
// NULs and writes beyond it are cut.
// Module: ClsRs.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace xfr::archive {

// Checks a value of a list field and gives the value to store: the value
// itself, or the field's first allowed value (archive, field number, length,
// value).
using ComboCheck = std::function<std::string(int, int, int, const std::string&)>;

// The value of LetDato: a number or a text.
using Dato = std::variant<double, std::string>;

class ClsRs {
  public:
    static constexpr int kMaxBuffers = 8;

    // Binds the object to its work area: `lPointerInitArray` is buffer 1, the
    // other buffers follow it at intervals of `intLenTable` bytes; `buffers` is
    // how many there are. Touches no buffer.
    void Init(char* lPointerInitArray, int intLenTable, int intNumTabella, int intNumCampi,
              int intPrgLenDoc, int buffers = 2);
    void SetComboCheck(ComboCheck check) { combo_check_ = std::move(check); }

    // Flags of the current buffer.
    bool AreaUpd() const { return state().upd; }
    void SetAreaUpd(bool bNewValue) { state().upd = bNewValue; }
    bool AreaIns() const { return state().ins; }
    void SetAreaIns(bool bNewValue) { state().ins = bNewValue; }

    // Key parts of the current buffer, stored unchanged.
    const std::string& KeyMov() const { return state().key_mov; }
    void SetKeyMov(std::string sData) { state().key_mov = std::move(sData); }
    const std::string& KeyCustom() const { return state().key_custom; }
    void SetKeyCustom(std::string sData) { state().key_custom = std::move(sData); }
    const std::string& KeyPadre() const { return state().key_padre; }
    void SetKeyPadre(std::string sData) { state().key_padre = std::move(sData); }

    // The record position: always 4 characters (cut, or padded with blanks).
    const std::string& BtrRecIdx() const { return state().rec_idx; }
    void SetBtrRecIdx(std::string_view sData);

    void SetUcaseString(bool bNewValue) { ucase_ = bNewValue; }
    void SetNoWriteZero(bool bNewValue) { no_write_zero_ = bNewValue; }

    // Text field.
    std::string CampoString(int iPrg, int iLen, bool bNumAscii = false) const;
    void SetCampoString(int iPrg, int iLen, bool bNumAscii, std::string& sValue);
    // 2-byte integer field.
    int16_t CampoInteger(int iPrg) const;
    void SetCampoInteger(int iPrg, int16_t iValue);
    // 4-byte real field, decimals rule iDec.
    float CampoSingle(int iPrg, int iDec) const;
    void SetCampoSingle(int iPrg, int iDec, float fValue);
    // 8-byte real field; bAllDecimali true keeps every decimal on reading.
    double CampoDouble(int iPrg, int iDec, bool bAllDecimali) const;
    void SetCampoDouble(int iPrg, int iDec, bool bAllDecimali, double dValue);
    // 4-byte integer field.
    int32_t CampoLong(int iPrg) const;
    void SetCampoLong(int iPrg, int32_t lValue);
    // Date text: shown day first, stored year first.
    std::string CampoDate(int iPrg, int iLen) const;
    void SetCampoDate(int iPrg, int iLen, std::string& sValue);
    // Raw text, NULs kept; the value written must be iLen characters long.
    std::string CampoMemo(int iPrg, int iLen) const;
    void SetCampoMemo(int iPrg, int iLen, const std::string& sValue);
    // List fields: the value written is checked against the list of field iIp
    // and handed back as stored.
    std::string CampoComboString(int iIp, int iPrg, int iLen, bool bNumAscii) const;
    void SetCampoComboString(int iIp, int iPrg, int iLen, bool bNumAscii, std::string& sValue);
    int16_t CampoComboInteger(int iIp, int iPrg) const;
    void SetCampoComboInteger(int iIp, int iPrg, int16_t& iValue);

    // A field by base type code: its stored form as text / written from a value.
    std::string GetDato(int iPrg, int iTipo, int iLen) const;
    void LetDato(int iPrg, const Dato& vDato, int iTipo, int iLen, int iDec);

    // Data length of the current buffer (with its variable part).
    int LenBuffer() const;
    void SetNumBuffer(int iNewValue) { num_buffer_ = iNewValue; }
    int NumBuffer() const { return num_buffer_; }
    int Numcampi() const { return num_campi_; }
    int NumTabella() const { return num_tabella_; }
    int LenTable() const { return len_table_; }

    const std::string& VarField() const { return state().var_field; }
    void SetVarField(std::string sData) { state().var_field = std::move(sData); }
    int32_t LenDoc() const;
    void SetLenDoc(int32_t lValue);

    // The whole record of the current buffer. Writing "" clears the buffer.
    std::string Value() const;
    void SetValue(const std::string& sNewValue);

  private:
    struct BufferState {
        bool upd = false;
        bool ins = false;
        std::string rec_idx = std::string(4, '\0');  // a fixed text of 4 NULs
        std::string key_padre, key_custom, key_mov;
        std::string var_field;
        int data_length = 0;
    };

    // The current buffer's state and bytes. A buffer number outside the work
    // area falls back to buffer 1 for the bytes.
    BufferState& state() { return states_[StateIndex()]; }
    const BufferState& state() const { return states_[StateIndex()]; }
    int StateIndex() const {
        return num_buffer_ >= 1 && num_buffer_ <= kMaxBuffers ? num_buffer_ - 1 : 0;
    }
    char* Buffer() const;
    // Raw bytes of a field (NULs where the field leaves the record).
    std::string Raw(int iPrg, int iLen) const;
    // Copies bytes into the field (cut at the end of the record) and marks the
    // buffer changed.
    void Store(int iPrg, std::string_view bytes);
    // The text-field write shared by CampoString and CampoComboString, after
    // the value has been prepared.
    void WriteText(int iPrg, int iLen, const std::string& cells);
    // NoWriteZero rule, NUL rule and padding of a text value.
    std::string PrepareText(int iLen, bool bNumAscii, std::string& sValue) const;

    char* base_ = nullptr;
    int buffers_ = 0;
    int len_table_ = 0;
    int num_tabella_ = 0;
    int num_campi_ = 0;
    int prg_len_doc_ = 0;
    int num_buffer_ = 1;
    bool ucase_ = false;
    bool no_write_zero_ = false;
    std::array<BufferState, kMaxBuffers> states_{};
    ComboCheck combo_check_;
};

// The date reordering of CampoDate: display order (ddmmyyyy, ddmmyy, mmyy)
// to stored order (yyyymmdd, yymmdd, yymm) and back; other lengths unchanged.
std::string DateToStored(std::string_view display);
std::string DateToDisplay(std::string_view stored);

}  // namespace xfr::archive
