// What every renderer must draw alike, whatever its library: where shapes,
// pictures and text land, which pixels change, and what caret and hit testing
// answer. Exact glyph shapes and text widths differ between renderers and are
// not compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/toolkit/FrameCanvas.h"
#include "toolkit/Frame.h"
#include "toolkit/Render.h"

using namespace toolkit;
using toolkit_test::CanvasOn;

namespace {

// Colours are 0xAARRGGBB, so 0x800000ff gives 0x80.
uint32_t Alpha(Color c) {
    return c >> 24;
}

// The smallest rectangle holding every pixel that is not transparent.
Rect Painted(const Frame& frame) {
    // Starts inside out, with left and top at the far edges and right and bottom at 0, so the
    // first painted pixel sets all four sides. A blank frame returns this inverted box, which
    // callers catch with IsEmpty.
    Rect box{frame.Width(), frame.Height(), 0, 0};
    for (int y = 0; y < frame.Height(); ++y) {
        for (int x = 0; x < frame.Width(); ++x) {
            if (Alpha(frame.Pixel(x, y)) != 0) {
                // Right and bottom are exclusive, hence the + 1: a single pixel at 5,5 gives
                // {5,5,6,6}.
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
        }
    }
    return box;
}

std::string TempPng(const char* name) {
    auto path = std::filesystem::temp_directory_path() / name;
    // The path's UTF-8 bytes are copied one by one into a plain string; ReadPng makes the opposite
    // conversion before it opens the file.
    auto utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// A file that cannot be opened reads as no bytes, for which FromPng returns null, so callers have
// one failure to check.
std::shared_ptr<const Image> ReadPng(const std::string& path) {
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Image::FromPng(bytes);
}

}  // namespace

TEST(Drawing, RoundRectanglesAreFilledInsideAndSmoothAtTheCornersOnly) {
    Frame frame(40, 40);
    {
        // The inner block destroys the canvas before any pixel is read, because it draws on the
        // frame until its destruction. The other tests here follow the same order.
        auto canvas = CanvasOn(frame);
        canvas->FillRoundRect({5, 5, 35, 35}, {8, 8}, 0xffff0000);
    }
    EXPECT_EQ(frame.Pixel(20, 20), 0xffff0000u);
    EXPECT_EQ(frame.Pixel(20, 5), 0xffff0000u);  // a side, away from the corners
    EXPECT_EQ(frame.Pixel(5, 20), 0xffff0000u);
    EXPECT_EQ(Alpha(frame.Pixel(5, 5)), 0u);  // cut by the corner's arc
    EXPECT_EQ(Alpha(frame.Pixel(4, 20)), 0u);
    EXPECT_EQ(Alpha(frame.Pixel(35, 20)), 0u);
    // The cut corners don't shrink the box, since the straight part of each side still reaches the
    // rectangle's edge.
    EXPECT_EQ(Painted(frame), (Rect{5, 5, 35, 35}));
    // Anti-aliased along the arc, and the same in every corner.
    int partial = 0;
    // Walks the 8 by 8 block at the top left corner and compares each pixel with its three mirror
    // images. The rectangle is centred in the 40 pixel frame, so column 5 mirrors to 39 - 5 = 34,
    // the last one filled.
    for (int y = 5; y < 13; ++y) {
        for (int x = 5; x < 13; ++x) {
            uint32_t a = Alpha(frame.Pixel(x, y));
            partial += a > 0 && a < 255 ? 1 : 0;
            for (Color mirrored :
                 {frame.Pixel(39 - x, y), frame.Pixel(x, 39 - y), frame.Pixel(39 - x, 39 - y)}) {
                // Coverage may be rounded differently from corner to corner, so up to 24 of 255 is
                // allowed.
                EXPECT_NEAR(static_cast<int>(Alpha(mirrored)), static_cast<int>(a), 24) << x << "," << y;
            }
        }
    }
    // An arc drawn without smoothing would have no partly covered pixels at all.
    EXPECT_GE(partial, 4);
}

TEST(Drawing, BordersLieInsideTheirRectangleAndLeaveTheMiddleAlone) {
    Frame frame(30, 30);
    {
        auto canvas = CanvasOn(frame);
        canvas->StrokeRect({5, 5, 25, 25}, 2, {0, 0}, 0xff00ff00);
    }
    // A border 2 wide covers columns and rows 5, 6, 23 and 24. The points take an outer and an
    // inner pixel on both the near and the far sides.
    for (Point p : {Point{5, 5}, Point{6, 15}, Point{24, 24}, Point{15, 23}}) {
        EXPECT_EQ(frame.Pixel(p.x, p.y), 0xff00ff00u) << p.x << "," << p.y;
    }
    // 7,7 is the first pixel inside the border; columns 4 and 25 lie just outside the rectangle,
    // where a border centred on the edge would spill.
    for (Point p : {Point{7, 7}, Point{15, 15}, Point{4, 15}, Point{25, 15}}) {
        EXPECT_EQ(Alpha(frame.Pixel(p.x, p.y)), 0u) << p.x << "," << p.y;
    }
}

TEST(Drawing, ClipsAndTheOriginMoveAndBoundWhatIsDrawnUntilTheyArePopped) {
    Frame frame(40, 40);
    {
        auto canvas = CanvasOn(frame);
        // The clip is set before the origin moves, so it stays at 10 to 20. Had the later move
        // shifted it too, the painted box would begin at 15.
        canvas->PushClip({10, 10, 20, 20});
        canvas->Translate({5, 0});
        // Moved by 5, this fill spans columns 5 to 45 and covers the whole clip, so the clip alone
        // decides what is painted.
        canvas->FillRect({0, 0, 40, 40}, 0xff0000ff);
        // Also undoes the Translate made since the push: with the origin still moved, the next
        // fill would end at column 37 instead of 32.
        canvas->PopClip();
        canvas->FillRect({30, 30, 32, 32}, 0xff0000ff);  // neither clipped nor moved any more
    }
    EXPECT_EQ(Painted(frame), (Rect{10, 10, 32, 32}));
    EXPECT_EQ(frame.Pixel(15, 15), 0xff0000ffu);
    // The painted box spans both fills, so only a pixel in the gap between them shows that the
    // clip held.
    EXPECT_EQ(Alpha(frame.Pixel(25, 25)), 0u);
    EXPECT_EQ(frame.Pixel(31, 31), 0xff0000ffu);
}

TEST(Drawing, PicturesRoundTripThroughPngAndCellsStretchAndFade) {
    const std::string path = TempPng("vk_drawing_cell.png");
    {
        Frame source(4, 2);
        auto canvas = CanvasOn(source);
        canvas->FillRect({0, 0, 2, 2}, 0xffff0000);
        canvas->FillRect({2, 0, 4, 2}, 0x800000ff);  // half transparent survives the file
        // Ends the drawing before the frame is written out; the file must hold the finished
        // picture.
        canvas.reset();
        ASSERT_TRUE(source.WritePng(path));
    }
    auto image = ReadPng(path);
    // Removed before the assertions, so a failed check leaves no file in the temporary directory.
    std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width(), 4);
    EXPECT_EQ(image->Pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(Alpha(image->Pixel(3, 1)), 0x80u);
    // The colour comes back at full strength beside its alpha: 0000ff, not the 000080 that a value
    // multiplied by its opacity would show.
    EXPECT_EQ(image->Pixel(3, 1) & 0xffffff, 0x0000ffu);

    Frame frame(30, 30);
    {
        auto canvas = CanvasOn(frame);
        // The red half of the picture stretched five times over, then at half opacity.
        canvas->DrawImageCell(*image, {0, 0, 2, 2}, {0, 0, 10, 10}, 1.0);
        // Placed diagonally to the first cell, so that the quarter at 15,5 has to stay empty. Half
        // of 255 is 127.5, hence the tolerance on the alpha below.
        canvas->DrawImageCell(*image, {0, 0, 2, 2}, {10, 10, 20, 20}, 0.5);
    }
    EXPECT_EQ(Painted(frame), (Rect{0, 0, 20, 20}));
    EXPECT_EQ(frame.Pixel(5, 5), 0xffff0000u);
    EXPECT_EQ(Alpha(frame.Pixel(9, 9)), 255u);  // no blue bled in from beside the cell
    EXPECT_NEAR(static_cast<int>(Alpha(frame.Pixel(15, 15))), 128, 2);
    EXPECT_EQ(Alpha(frame.Pixel(15, 5)), 0u);
}

TEST(Drawing, BytesThatAreNoPngGiveNoPicture) {
    EXPECT_EQ(Image::FromPng(""), nullptr);
    // Begins with a complete PNG signature, so checking the first bytes alone would not be enough
    // to refuse it.
    EXPECT_EQ(Image::FromPng("\x89PNG\r\n\x1a\n but cut short"), nullptr);
    EXPECT_EQ(Image::FromPng("GIF89a"), nullptr);
}

TEST(Drawing, TextLandsInsideWhatItMeasuresAndCaretAndHitTestingAgree) {
    FontTable fonts;
    fonts.Set(0, {u"微软雅黑", 14, false, false, false}, true);
    const std::u16string text = u"Install 立即";
    Size size = TextPainter::Measure(fonts, 0, text);
    ASSERT_GT(size.cx, 40);
    ASSERT_GE(size.cy, 14);

    Frame frame(200, 40);
    const Rect rect{10, 5, 190, 35};
    {
        auto canvas = CanvasOn(frame);
        TextPainter::Draw(*canvas, fonts, 0, text, rect, 0xffffffff, kSingleLine | kVAlignCenter);
    }
    Rect ink = Painted(frame);
    ASSERT_FALSE(ink.IsEmpty());
    EXPECT_GE(ink.left, rect.left - 1);
    EXPECT_LE(ink.right, rect.left + size.cx + 2);
    // The ink has to lie in a band as high as the measured text, centred in the 30 pixel
    // rectangle, with one pixel to spare. For a measured height of 20 that allows rows 9 to 31.
    EXPECT_GE(ink.top, rect.top + (rect.Height() - size.cy) / 2 - 1);
    EXPECT_LE(ink.bottom, rect.top + (rect.Height() + size.cy) / 2 + 1);

    int previous = -1;
    // Runs up to and including text.size(), because the caret can also stand after the last
    // character: ten characters give eleven places. Each place must lie right of the one before
    // and map back to its own index.
    for (size_t i = 0; i <= text.size(); ++i) {
        int x = TextPainter::XOfIndex(fonts, 0, text, i);
        EXPECT_GT(x, previous) << i;
        previous = x;
        EXPECT_EQ(TextPainter::IndexAtX(fonts, 0, text, x), i) << i;
    }
    EXPECT_EQ(TextPainter::XOfIndex(fonts, 0, text, 0), 0);
    EXPECT_NEAR(TextPainter::XOfIndex(fonts, 0, text, text.size()), size.cx, 1);
    // Points beyond either end answer with the nearest end, so a click beside the text still
    // places the caret.
    EXPECT_EQ(TextPainter::IndexAtX(fonts, 0, text, -20), 0u);
    EXPECT_EQ(TextPainter::IndexAtX(fonts, 0, text, size.cx + 50), text.size());
}

TEST(Drawing, LongLinesEndInsideTheirRectangleAndWrappedTextGrowsDownwards) {
    FontTable fonts;
    fonts.Set(0, {u"微软雅黑", 12, false, false, false}, true);
    const std::u16string text = u"Read and Agree to the Terms of Service and the Privacy Policy";
    const Size line = TextPainter::Measure(fonts, 0, text);
    // Much wider than the 80 pixels given to the text, so a line that ran over would leave ink to
    // be found. The limit of 81 allows one pixel for smoothing.
    Frame frame(200, 80);
    {
        auto canvas = CanvasOn(frame);
        TextPainter::Draw(*canvas, fonts, 0, text, {0, 0, 80, 20}, 0xffffffff, kSingleLine | kEndEllipsis);
    }
    Rect ink = Painted(frame);
    ASSERT_FALSE(ink.IsEmpty());
    EXPECT_LE(ink.right, 81);

    // The last argument is the width to wrap at; the height then grows with the number of lines.
    Size wrapped = TextPainter::Measure(fonts, 0, text, kWordBreak, 80);
    EXPECT_LE(wrapped.cx, 80);
    EXPECT_GE(wrapped.cy, 3 * line.cy);
    Frame tall(100, 200);
    {
        auto canvas = CanvasOn(tall);
        TextPainter::Draw(*canvas, fonts, 0, text, {0, 0, 80, 200}, 0xffffffff, kWordBreak);
    }
    Rect block = Painted(tall);
    EXPECT_LE(block.right, 81);
    // One line less than the measured height requires, since ink leaves out the blank space above
    // the first line's glyphs and below the last one's.
    EXPECT_GE(block.Height(), 2 * line.cy);
    EXPECT_LE(block.bottom, wrapped.cy + 2);
}

TEST(Drawing, AMissingFaceGivesWayToTheCjkFaceOfTheLanguage) {
    struct Case {
        const char* language;
        const char* face;
    };
    const Case cases[] = {{"zh-tw", "Noto Sans CJK TC"}, {"zh-cn", "Noto Sans CJK SC"}};
    // The language is static state shared by the whole process, so it is kept here and put back at
    // the end for the tests that follow.
    const std::string before = TextPainter::Language();
    for (const Case& c : cases) {
        TextPainter::SetLanguage(c.language);
        // A new table for each language, so the face is looked up under the language just set.
        FontTable fonts;
        fonts.Set(0, {u"微软雅黑", 12, false, false, false}, true);
        EXPECT_EQ(TextPainter::FaceOf(fonts, 0, u"骨"), c.face) << c.language;
        // Three full-width characters at size 12 come to about 36 pixels; more than 24 shows that
        // they were measured with a real width.
        EXPECT_GT(TextPainter::Measure(fonts, 0, u"骨直角").cx, 3 * 8) << c.language;
    }
    TextPainter::SetLanguage(before);
}
