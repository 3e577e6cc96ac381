/*
 * Draws the built-in bell images at run time. A point test in unit coordinates is sampled 4 × 4
 * times per pixel, and the share of hits becomes that pixel's alpha over one solid colour. The
 * tray image and the window icon are the same shape at two sizes and two colours.
 */
#include "app/config.hpp"

#include <cmath>

namespace norvane::app::config {
namespace {

// A bell drawn from a few shapes in unit coordinates, anti-aliased by supersampling.
bool inside_bell(double x, double y) {
    // dome + flared body
    if (y >= 0.18 && y <= 0.72) {
        // t runs from 0 at the top of the body to 1 at its foot, so the half-width widens from
        // 0.20 to 0.38. For example, y = 0.45 gives t = 0.5 and a half-width of 0.245.
        const double t = (y - 0.18) / 0.54;
        const double half = 0.20 + 0.18 * t * t;
        if (std::abs(x - 0.5) <= half) return true;
    }
    // The y < 0.24 test keeps only the top cap of this circle, which rounds the dome above the
    // body.
    if (std::hypot(x - 0.5, y - 0.22) <= 0.20 && y < 0.24) return true;
    if (y > 0.70 && y <= 0.78 && std::abs(x - 0.5) <= 0.42) return true;  // rim
    if (std::hypot(x - 0.5, y - 0.84) <= 0.08) return true;               // clapper
    if (std::hypot(x - 0.5, y - 0.07) <= 0.05) return true;               // handle
    return false;
}

RgbaImage bell(int size, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage img{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4, 0)};
    constexpr int ss = 4;
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            int hits = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx)
                    hits += inside_bell((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size);
            auto* p = &img.pixels[(static_cast<size_t>(py) * size + px) * 4];
            p[0] = r, p[1] = g, p[2] = b;
            // Alpha is 255 times the hit share, using integer division. For example, 8 of 16
            // samples give 2040 / 16 = 127, and every pixel's colour bytes are set whatever its
            // alpha.
            p[3] = static_cast<std::uint8_t>(255 * hits / (ss * ss));
        }
    return img;
}

}  // namespace

RgbaImage tray_image() { return bell(64, 0xdc, 0x26, 0x26); }
RgbaImage default_window_icon() { return bell(16, 0x16, 0xa3, 0x4a); }

}  // namespace norvane::app::config
