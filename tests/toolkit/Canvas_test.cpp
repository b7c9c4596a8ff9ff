// What the toolkit asks of a renderer's canvas: an image attribute becomes the
// cells a renderer draws, and a paint pops every clip it pushes.

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ToolkitTestSupport.h"
#include "toolkit/Controls.h"
#include "toolkit/Manager.h"
#include "toolkit/Render.h"
#include "toolkit/cairo/CairoCanvas.h"

using namespace toolkit;
using toolkit_test::RecordingOwner;

namespace {

// One draw request: source is in the picture's own pixels, dest in canvas coordinates.
struct Cell {
    Rect source;
    Rect dest;
    bool operator==(const Cell&) const = default;
};

// Lets a failed comparison print the rectangles instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Cell& c) {
    return out << "{" << c.source.left << "," << c.source.top << "," << c.source.right << ","
               << c.source.bottom << " -> " << c.dest.left << "," << c.dest.top << "," << c.dest.right << ","
               << c.dest.bottom << "}";
}

// Draws with cairo (text draws only on its own renderer's canvas) and notes what it was asked.
class RecordingCanvas : public CairoCanvas {
public:
    explicit RecordingCanvas(cairo_t* cr) : CairoCanvas(cr) {}
    // Counts the call and then forwards it, so the real cairo state follows the recorded one.
    void PushClip(const Rect& r) override {
        ++pushes;
        ++depth;
        CairoCanvas::PushClip(r);
    }
    void PopClip() override {
        // A pop without a push is noted and not passed on. The depth stays below zero, so a
        // surplus pop also unbalances the final depth check.
        if (--depth < 0) {
            popsWithoutPush = true;
            return;
        }
        CairoCanvas::PopClip();
    }
    void DrawImageCell(const Image& image, const Rect& source, const Rect& dest, double alpha) override {
        // Kept in drawing order, which the comparison with the expected cells depends on.
        cells.push_back({source, dest});
        alphas.push_back(alpha);
        CairoCanvas::DrawImageCell(image, source, dest, alpha);
    }

    int pushes = 0;
    int depth = 0;
    bool popsWithoutPush = false;
    std::vector<Cell> cells;
    std::vector<double> alphas;
};

// A cairo target of one size, for the recording canvas to draw on.
struct Target {
    // The context is made from the surface, so surface has to stay declared before cr: members are
    // initialized in the order of their declaration.
    Target(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {}
    ~Target() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

// A test case: the image attribute text, the cells it must produce in order, and the alpha they
// all share.
struct CellRow {
    const char* name;
    const char16_t* spec;
    std::vector<Cell> cells;
    double alpha;
};

// Found by the test framework when it prints a parameter, so that a failing case shows its name.
void PrintTo(const CellRow& row, std::ostream* out) {
    *out << row.name;
}

// A 30×30 picture drawn into the control {100, 50, 200, 110}.
constexpr Rect kControl{100, 50, 200, 110};

// A dest is relative to the control: '5,5,25,45' plus the corner (100, 50) gives {105, 55, 125,
// 95}. A source reaching past the picture is cut to it, while its dest keeps the full size. Fade
// is a part of 255, so 51 gives 0.2. With corner '10,5,10,5' the source splits at x 10 and 20 and
// at y 5 and 25, the control at x 110 and 190 and at y 55 and 105; corners keep their size and the
// rest stretches. A hole leaves out the middle cell.
const CellRow kCellRows[] = {
    {"WholePictureOverTheControl", u"file='p.png'", {{{0, 0, 30, 30}, {100, 50, 200, 110}}}, 1.0},
    {"SourceAndDestInsideTheControl",
     u"file='p.png' source='10,0,30,20' dest='5,5,25,45'",
     {{{10, 0, 30, 20}, {105, 55, 125, 95}}},
     1.0},
    {"SourceCutToThePicture",
     u"file='p.png' source='20,20,50,50'",
     {{{20, 20, 30, 30}, {100, 50, 200, 110}}},
     1.0},
    {"SourceOutsideThePictureDrawsNothing", u"file='p.png' source='40,40,50,50'", {}, 1.0},
    {"Faded", u"file='p.png' fade='51'", {{{0, 0, 30, 30}, {100, 50, 200, 110}}}, 0.2},
    {"NineGrid",
     u"file='p.png' corner='10,5,10,5'",
     {{{0, 0, 10, 5}, {100, 50, 110, 55}},
      {{10, 0, 20, 5}, {110, 50, 190, 55}},
      {{20, 0, 30, 5}, {190, 50, 200, 55}},
      {{0, 5, 10, 25}, {100, 55, 110, 105}},
      {{10, 5, 20, 25}, {110, 55, 190, 105}},
      {{20, 5, 30, 25}, {190, 55, 200, 105}},
      {{0, 25, 10, 30}, {100, 105, 110, 110}},
      {{10, 25, 20, 30}, {110, 105, 190, 110}},
      {{20, 25, 30, 30}, {190, 105, 200, 110}}},
     1.0},
    {"NineGridWithAHole",
     u"file='p.png' corner='10,5,10,5' hole='true'",
     {{{0, 0, 10, 5}, {100, 50, 110, 55}},
      {{10, 0, 20, 5}, {110, 50, 190, 55}},
      {{20, 0, 30, 5}, {190, 50, 200, 55}},
      {{0, 5, 10, 25}, {100, 55, 110, 105}},
      {{20, 5, 30, 25}, {190, 55, 200, 105}},
      {{0, 25, 10, 30}, {100, 105, 110, 110}},
      {{10, 25, 20, 30}, {110, 105, 190, 110}},
      {{20, 25, 30, 30}, {190, 105, 200, 110}}},
     1.0},
};

class ImageCells : public testing::TestWithParam<CellRow> {};

TEST_P(ImageCells, AreTheCellsARendererDraws) {
    const CellRow& row = GetParam();
    auto image = std::make_shared<const Image>(
        new NativeImage{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 30)});
    auto spec = ParseImageSpec(row.spec);
    ASSERT_TRUE(spec);
    // Large enough to hold the whole control, whose far corner is at (200, 110).
    Target target(300, 200);
    RecordingCanvas canvas(target.cr);
    DrawImage(canvas, kControl, *spec, *image);
    EXPECT_EQ(canvas.cells, row.cells);
    // Every cell must carry the same alpha, so a nine-grid fades evenly. The row that draws
    // nothing has no alphas to check.
    for (double alpha : canvas.alphas) {
        EXPECT_DOUBLE_EQ(alpha, row.alpha);
    }
    // Whatever is drawn is clipped to the control, and the clip is gone afterwards.
    EXPECT_EQ(canvas.pushes, row.cells.empty() ? 0 : 1);
    // Zero means that each push had its pop, also on the path that draws nothing.
    EXPECT_EQ(canvas.depth, 0);
}

// Becomes part of the test's name, where the framework accepts only letters, digits and
// underscores; the names in the rows therefore have no spaces.
std::string RowName(const testing::TestParamInfo<CellRow>& row) {
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, ImageCells, testing::ValuesIn(kCellRows), RowName);

TEST(CanvasClips, EveryPaintOfTheMainWindowPopsTheClipsItPushes) {
    // The skin has to be loaded before a window can be built from it.
    ASSERT_TRUE(toolkit_test::LoadSkin());
    RecordingOwner owner;
    Manager manager(&owner);
    ASSERT_TRUE(toolkit_test::BuildFromSkin(u"InstallPackages.xml", manager));
    // The window's own initial size sets both the layout and the targets below, so a full paint
    // covers everything.
    Size client = manager.GetInitSize();
    manager.SetClientSize(client);
    Control* combo = manager.FindControl(u"language_combo");
    ASSERT_NE(combo, nullptr);

    struct Case {
        const char* name;
        Rect area;
        bool popup;
    };
    const Case cases[] = {
        {"whole window", {0, 0, client.cx, client.cy}, false},
        {"one area", {20, 300, 220, 360}, false},
        {"language list open", {0, 0, client.cx, client.cy}, true},
    };
    // All cases share one manager. The list stays open once opened, so the popup case has to
    // remain last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.popup) {
            // A press and release on the combo opens its list, which adds the popup to what the
            // next paint draws.
            manager.OnButtonDown(toolkit_test::Centre(*combo));
            manager.OnButtonUp(toolkit_test::Centre(*combo));
            ASSERT_EQ(manager.GetPopupOwner(), combo);
        }
        Target target(client.cx, client.cy);
        RecordingCanvas canvas(target.cr);
        manager.Paint(canvas, c.area);
        // Guards against passing for nothing: a paint that never clipped would also end at depth
        // 0.
        EXPECT_GT(canvas.pushes, 1);
        EXPECT_EQ(canvas.depth, 0);
        // Needed beside the depth, because a pop too early followed by a push too many would also
        // end at 0.
        EXPECT_FALSE(canvas.popsWithoutPush);
        // A cairo context keeps its first error, so one look at the end covers the whole paint.
        EXPECT_EQ(cairo_status(target.cr), CAIRO_STATUS_SUCCESS);
    }
}

}  // namespace
