/*
 * Runs the orderly stop's clean-up steps once in a fixed order, and builds the run state whose
 * message table calls that stop.
 */
#include "run/run_state.hpp"

namespace xfr::run {

void RunStepIgnoringErrors(const std::function<void()>& step) {
    if (!step) return;
    try {
        step();
    } catch (...) {
        // The orderly stop goes on whatever a step does.
    }
}

AbortProgram::AbortProgram(CleanupSteps& steps, std::function<void()> end_process)
    : steps_(steps), end_process_(std::move(end_process)) {}

void AbortProgram::operator()() {
    // ran_ is set before any step runs, so a step that shows a fatal message and re-enters returns
    // at once.
    if (ran_) return;
    ran_ = true;
    RunStepIgnoringErrors(steps_.end_user_program);
    RunStepIgnoringErrors(steps_.release_work_areas);
    RunStepIgnoringErrors(steps_.close_archives);
    RunStepIgnoringErrors(steps_.release_catalogue);
    RunStepIgnoringErrors(steps_.unload_forms);
    if (end_process_) end_process_();
}

RunState::RunState(platform::Installation inst, platform::MessageSink& sink)
    : installation(std::move(inst)), abort(cleanup), messages(sink, [this] { abort(); }) {}

}  // namespace xfr::run
