// What a repaint of the main window costs: building the layout, and drawing a
// whole frame off-screen (what every paint of the X11 window also does).

#include <benchmark/benchmark.h>

#include "skin/SkinResource.h"
#include "toolkit/Builder.h"
#include "toolkit/Frame.h"
#include "toolkit/Manager.h"
#include "toolkit/Resource.h"

namespace {

// Stands in for a window: timers are reported as started but never fire, and paint requests are
// dropped, so only the benchmark loop causes work.
struct NullOwner : toolkit::ManagerOwner {
    void OnNotify(toolkit::Notification&) override {}
    bool StartTimer(uint32_t, uint32_t) override { return true; }
    void StopTimer(uint32_t) override {}
    void RequestPaint() override {}
};

std::string Layout() {
    skin::RegisterSkinResource();
    toolkit::resources::LoadArchiveFromResource(skin::kResourceType, skin::kResourceId);
    std::string xml;
    toolkit::resources::ReadFile(u"InstallPackages.xml", xml);
    return xml;
}

void BM_BuildMainLayout(benchmark::State& state) {
    std::string xml = Layout();
    for (auto _ : state) {
        // A new owner and manager each pass, so no build finds controls from the one before. Their
        // construction and destruction fall inside the timed loop.
        NullOwner owner;
        toolkit::Manager manager(&owner);
        benchmark::DoNotOptimize(toolkit::BuildWindow(xml, manager, nullptr));
    }
}
BENCHMARK(BM_BuildMainLayout)->Unit(benchmark::kMicrosecond);

void BM_PaintMainWindow(benchmark::State& state) {
    std::string xml = Layout();
    // Declared before the manager that points to it, so it is destroyed after it.
    NullOwner owner;
    toolkit::Manager manager(&owner);
    toolkit::BuildWindow(xml, manager, nullptr);
    // Set once before timing; the loop then draws the same unchanged window each time.
    manager.FindControl(u"vlt_install")->SetBkImage(u"file='bg1_EN.png' dest='0,0,540,315'");
    for (auto _ : state) {
        toolkit::Frame frame = toolkit::Frame::Render(manager);
        benchmark::DoNotOptimize(frame.Data());
    }
}
BENCHMARK(BM_PaintMainWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
