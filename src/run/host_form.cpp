// Module: FrmRidotto.
#include "run/host_form.hpp"

namespace xfr::run {

FrmRidotto::FrmRidotto(ActiveForm& active, std::string product_name)
    : active_(active), product_name_(std::move(product_name)) {}

FrmRidotto::~FrmRidotto() { Unload(); }

void FrmRidotto::Load() {
    if (my_form_) return;
    // Load returns early when already loaded, so the name saved here is always the active form
    // from before this one, ready for Unload to restore.
    previous_ = active_.name;
    active_.name = kCaption;
    my_form_ = std::make_unique<UsrFittizio>();
    my_form_->Name = kControlName;
    my_form_->ClassName = product_name_ + ".UsrFittizio";
}

void FrmRidotto::Unload() {
    if (!my_form_) return;
    my_form_->Termina();
    my_form_.reset();
    // The active form goes back to the saved name even if another form became active in the
    // meantime.
    active_.name = previous_;
    previous_.clear();
}

}  // namespace xfr::run
