// The language banners drawn by vk_skinart: the meteors keep clear of the tag
// line, checked on the two parts drawn alone on transparency.

#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/XServer.h"

namespace {

// The pixels of a PNG whose alpha is above `threshold`, as a mask.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<bool> set;
    // Coordinates outside the picture count as clear, which lets PixelsNear probe past the edges
    // without checks of its own.
    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && set[static_cast<size_t>(y) * width + x];
    }
    int Count() const { return static_cast<int>(std::count(set.begin(), set.end(), true)); }
};

Mask ReadMask(const std::string& path, int threshold) {
    Mask mask;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    // cairo reports a failed read through the surface's status, not a null pointer, and the error
    // surface may still be destroyed. The empty mask returned here then fails the caller's Count()
    // check.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        ADD_FAILURE() << "cannot read " << path;
        cairo_surface_destroy(surface);
        return mask;
    }
    mask.width = cairo_image_surface_get_width(surface);
    mask.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < mask.height; ++y) {
        // Rows lie stride bytes apart, which can be more than the pixels need, so each row is
        // located from the start of the data.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < mask.width; ++x) {
            // In cairo's ARGB32 format a pixel is a 32-bit word in native byte order with alpha in
            // the top eight bits. The comparison is strict: a threshold of 16 drops an alpha of 16
            // and keeps 17.
            mask.set.push_back(static_cast<int>(row[x] >> 24) > threshold);
        }
    }
    cairo_surface_destroy(surface);
    return mask;
}

// Meteor pixels within `margin` pixels of a tag-line pixel.
std::vector<std::pair<int, int>> PixelsNear(const Mask& meteors, const Mask& tagline, int margin) {
    std::vector<std::pair<int, int>> near;
    for (int y = 0; y < meteors.height; ++y) {
        for (int x = 0; x < meteors.width; ++x) {
            if (!meteors.At(x, y)) {
                continue;
            }
            bool touches = false;
            // The search covers a square, not a circle: margin 3 means the 7 by 7 block around the
            // meteor pixel. For a meteor pixel at (10, 10), a tag-line pixel at (13, 13) touches
            // and one at (14, 10) does not. Both loops stop at the first hit.
            for (int dy = -margin; dy <= margin && !touches; ++dy) {
                for (int dx = -margin; dx <= margin && !touches; ++dx) {
                    touches = tagline.At(x + dx, y + dy);
                }
            }
            if (touches) {
                near.emplace_back(x, y);
            }
        }
    }
    return near;
}

}  // namespace

TEST(LanguageBanners, NoMeteorTouchesTheTagLine) {
    // mkdtemp replaces the X's in place, so it needs a writable string; folder is copied from it
    // only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vk_skinart_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(RunCommand({VK_SKINART, "--layers", folder}), 0);
    for (const char* language : {"EN", "CN", "TW"}) {
        const std::string base = folder + "/bg1_" + language;
        // A glow fainter than 1/16 is lost in the sky behind it.
        const Mask meteors = ReadMask(base + "_meteors.png", 16);
        const Mask tagline = ReadMask(base + "_tagline.png", 0);
        // Without any pixels in one of the parts the distance check below would pass without
        // testing anything.
        ASSERT_GT(meteors.Count(), 0) << language;
        ASSERT_GT(tagline.Count(), 0) << language;
        const auto near = PixelsNear(meteors, tagline, 3);
        // The message is evaluated only when the expectation fails, so near.front() is not called
        // on an empty list.
        EXPECT_TRUE(near.empty()) << language << ": " << near.size() << " pixels from " << near.front().first
                                  << "," << near.front().second;
    }
    std::filesystem::remove_all(folder);
}

namespace {

// Reads width bytes, at most 4, as a little-endian number, highest byte first: the bytes 20 01
// (hex) give 0x0120, or 288. The unsigned cast keeps bytes from 0x80 up from being sign-extended.
// The range is not checked, so callers compare it with the size beforehand.
uint32_t Le(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

}  // namespace

// The Windows executable's icon group: an .ico whose entries are PNG pictures of
// the sizes the directory names, each inside the file and readable by cairo.
TEST(ExecutableIcon, EveryEntryIsAPngOfTheSizeItsDirectoryNames) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vk_skinart_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const std::string icon = folder + "/app.ico";
    ASSERT_EQ(RunCommand({VK_SKINART, "--icon", icon}), 0);
    std::ifstream in(icon, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(Le(bytes, 0, 2), 0u);
    EXPECT_EQ(Le(bytes, 2, 2), 1u) << "an icon, not a cursor";
    const uint32_t count = Le(bytes, 4, 2);
    ASSERT_GE(count, 3u);
    // The directory is a 6-byte header and 16 bytes per entry, so three entries need 54 bytes.
    // This must hold before the loop reads any entry.
    ASSERT_GE(bytes.size(), 6 + 16 * count);
    std::vector<int> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 6 + 16 * i;
        // One byte cannot hold 256, so the icon format writes that side as 0.
        const int side =
            static_cast<unsigned char>(bytes[entry]) == 0 ? 256 : static_cast<unsigned char>(bytes[entry]);
        EXPECT_EQ(static_cast<unsigned char>(bytes[entry + 1]), static_cast<unsigned char>(bytes[entry]));
        EXPECT_EQ(Le(bytes, entry + 6, 2), 32u) << "bits per pixel";
        const uint32_t length = Le(bytes, entry + 8, 4);
        const uint32_t offset = Le(bytes, entry + 12, 4);
        // The sum is made in 64 bits, since in 32 bits a large offset plus length could wrap
        // around to a small number and pass.
        ASSERT_LE(static_cast<uint64_t>(offset) + length, bytes.size()) << "entry " << i;
        const std::string png = folder + "/entry" + std::to_string(i) + ".png";
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before cairo opens it.
        std::ofstream(png, std::ios::binary).write(bytes.data() + offset, length);
        cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << "entry " << i;
        EXPECT_EQ(cairo_image_surface_get_width(surface), side);
        EXPECT_EQ(cairo_image_surface_get_height(surface), side);
        cairo_surface_destroy(surface);
        sizes.push_back(side);
    }
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 16), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 32), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 256), sizes.end());
    std::filesystem::remove_all(folder);
}
