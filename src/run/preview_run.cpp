// The transfer run's part of a preview (preview_changes.hpp): a record of a
// return that the preview's earlier records wrote works on the return as a
// run would have left it.
#include "run/preview_changes.hpp"
#include "run/transfer_run.hpp"

namespace xfr::run {

void TransferRun::PreviewReplay(std::optional<RecordTransaction>& early, const RecordHead& head,
                                SearchResult& found) {
    if (!services_.preview) return;
    const std::string number = found == SearchResult::kNotFound
                                   ? services_.preview->CreatedNumber(head.identity)
                                   : return_number_;
    const bool own = !number.empty() && services_.preview->Knows(number);
    // The records shared by the company's returns, as the earlier records left them.
    const bool shared = services_.preview->Knows(std::string());
    if (!own && !shared) return;
    early.emplace(ctx_);
    if (shared) services_.preview->Replay(std::string());
    if (own) {
        services_.preview->Replay(number);
        // The front page may be another now (a new return, its types, its name).
        found = search_.Search(head);
    }
}

}  // namespace xfr::run
