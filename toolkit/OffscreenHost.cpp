// The off-screen back end: the window exists only as its state and is drawn
// when someone asks for its picture (Snapshot, SavePng). Used without a display,
// in silent mode and in tests.

#include "toolkit/Host.h"

namespace toolkit {

namespace {

class OffscreenHost : public Host {
public:
    void SetGeometry(const Rect&) override {}
    void Show(bool) override {}
    void Minimize() override {}
    void Present() override {}
    // A common desktop size, so centring gives the same places everywhere.
    Rect Screen() const override { return {0, 0, 1920, 1080}; }
    bool IsOffscreen() const override { return true; }
};

}  // namespace

std::unique_ptr<Host> CreateOffscreenHost(HostSink&) {
    return std::make_unique<OffscreenHost>();
}

}  // namespace toolkit
