// The language banners drawn by vk_skinart: the meteors keep clear of the tag
// line, checked on the two parts drawn alone on transparency.

#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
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
    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && set[static_cast<size_t>(y) * width + x];
    }
    int Count() const { return static_cast<int>(std::count(set.begin(), set.end(), true)); }
};

Mask ReadMask(const std::string& path, int threshold) {
    Mask mask;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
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
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < mask.width; ++x) {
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
    std::string pattern = (std::filesystem::temp_directory_path() / "vk_skinart_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(RunCommand({VK_SKINART, "--layers", folder}), 0);
    for (const char* language : {"EN", "CN", "TW"}) {
        const std::string base = folder + "/bg1_" + language;
        // A glow fainter than 1/16 is lost in the sky behind it.
        const Mask meteors = ReadMask(base + "_meteors.png", 16);
        const Mask tagline = ReadMask(base + "_tagline.png", 0);
        ASSERT_GT(meteors.Count(), 0) << language;
        ASSERT_GT(tagline.Count(), 0) << language;
        const auto near = PixelsNear(meteors, tagline, 3);
        EXPECT_TRUE(near.empty()) << language << ": " << near.size() << " pixels from " << near.front().first
                                  << "," << near.front().second;
    }
    std::filesystem::remove_all(folder);
}
