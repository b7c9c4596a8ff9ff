// The choice of back end and the shadow's switch, the same whichever native host
// is built in.

#include "toolkit/Host.h"

namespace toolkit {

namespace {

Backend& RequestedBackend() {
    static Backend backend = Backend::Auto;
    return backend;
}

bool& ShadowFlag() {
    static bool on = false;
    return on;
}

}  // namespace

void SetBackend(Backend backend) {
    RequestedBackend() = backend;
}

Backend GetBackend() {
    Backend requested = RequestedBackend();
    if (requested == Backend::Auto) {
        return NativeWindowsAvailable() ? Backend::Native : Backend::Offscreen;
    }
    return requested;
}

void InitializeShadow(platform::HINSTANCE) {
    ShadowFlag() = true;
}

bool ShadowInitialized() {
    return ShadowFlag();
}

}  // namespace toolkit
