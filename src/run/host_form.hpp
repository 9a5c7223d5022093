#pragma once
// The hidden host form. Main loads it before anything else and unloads it at
// the very end; while it is loaded it is the active form, so that message
// boxes and the form library always have one, and it carries the placeholder
// control "MyForm" that the form library expects on every form. The form
// descriptor that the table writes read (buffer state, archives of the
// document) is the archive layer's own (archive::ClsFrm in its context); the
// run sets its buffer state there before a front-page transfer.
// Module: FrmRidotto.
#include <memory>
#include <string>

namespace xfr::run {

// The form that message boxes and the form library take as the active one
// (its name; empty when none). The run owns it.
struct ActiveForm {
    std::string name;
};

// The placeholder control of the form library.
struct UsrFittizio {
    std::string Name;       // "MyForm"
    std::string ClassName;  // product name & ".UsrFittizio"
    bool Terminated = false;

    void Termina() { Terminated = true; }
};

class FrmRidotto {
  public:
    static constexpr const char* kCaption = "FrmRidotto";
    static constexpr const char* kControlName = "MyForm";

    explicit FrmRidotto(ActiveForm& active, std::string product_name = "XFR760");
    ~FrmRidotto();
    FrmRidotto(const FrmRidotto&) = delete;
    FrmRidotto& operator=(const FrmRidotto&) = delete;

    // Becomes the active form and adds the control "MyForm". A second load
    // changes nothing.
    void Load();
    // Ends "MyForm" (Termina), removes it and gives the active form back to
    // the one before. Nothing when not loaded.
    void Unload();

    bool Loaded() const { return my_form_ != nullptr; }
    // The control; null while the form is not loaded.
    UsrFittizio* MyForm() { return my_form_.get(); }

  private:
    ActiveForm& active_;
    std::string product_name_;
    std::string previous_;
    std::unique_ptr<UsrFittizio> my_form_;
};

}  // namespace xfr::run
