#pragma once
// The hidden host form. Main loads it before anything else and unloads it at
// the very end; while it is loaded it is the active form, so that message
// boxes and the form library always have one, and it carries the placeholder
// control "MyForm" with the form descriptor that the table writes read.
#include <memory>
#include <string>

#include "run/ClsFrm.hpp"

namespace xfr::run {

// The form that message boxes and the form library take as the active one
// (its name; empty when none). The run owns it.
struct ActiveForm {
    std::string name;
};

// The placeholder control of the form library: it holds the form descriptor.
struct UsrFittizio {
    std::string Name;       // "MyForm"
    std::string ClassName;  // product name & ".UsrFittizio"
    ClsFrm ClsForm;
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
    // The control and its descriptor; null while the form is not loaded.
    UsrFittizio* MyForm() { return my_form_.get(); }
    ClsFrm* Descriptor() { return my_form_ ? &my_form_->ClsForm : nullptr; }

  private:
    ActiveForm& active_;
    std::string product_name_;
    std::string previous_;
    std::unique_ptr<UsrFittizio> my_form_;
};

}  // namespace xfr::run
