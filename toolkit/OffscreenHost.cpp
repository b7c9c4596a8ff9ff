// The off-screen back end: the window exists only as its state and is drawn
// when someone asks for its picture (Snapshot, SavePng). Used without a display,
// in silent mode and in tests.

#include <string>

#include "toolkit/Host.h"

namespace toolkit {

namespace {

// The clipboard of off-screen windows, shared by all of them as a desktop's is.
std::u16string& Clipboard() {
    static std::u16string text;
    return text;
}

class OffscreenHost : public Host {
public:
    explicit OffscreenHost(HostSink& sink) : m_sink(sink) {}
    void SetGeometry(const Rect&) override {}
    void Show(bool) override {}
    void Minimize() override {}
    void Present() override {}
    // A common desktop size, so centring gives the same places everywhere.
    Rect Screen() const override { return {0, 0, 1920, 1080}; }
    bool IsOffscreen() const override { return true; }
    void SetClipboardText(std::u16string_view text) override { Clipboard() = text; }
    void RequestClipboardText() override { m_sink.SinkManager().OnPaste(Clipboard()); }

private:
    HostSink& m_sink;
};

}  // namespace

std::unique_ptr<Host> CreateOffscreenHost(HostSink& sink) {
    return std::make_unique<OffscreenHost>(sink);
}

}  // namespace toolkit
