#include "btrieve/btrcall.hpp"

namespace xfr::btrieve {

struct Engine::Impl {
    EngineOptions options;
};

Engine::Engine(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
}
Engine::~Engine() = default;

int16_t Engine::Call(uint16_t, void*, void*, uint32_t*, void*, uint8_t, int8_t) {
    return kRecordManagerInactive;
}
void Engine::CloseAll() {}

Engine& ProcessEngine() {
    static Engine engine;
    return engine;
}

int16_t BTRCALL(uint16_t operation, void* pos_block, void* data_buffer, uint32_t* data_length,
                void* key_buffer, uint8_t key_length, int8_t key_number) {
    return ProcessEngine().Call(operation, pos_block, data_buffer, data_length, key_buffer,
                                key_length, key_number);
}

int16_t VerifyFile(const std::string&, std::string*) { return kIoError; }

}  // namespace xfr::btrieve
