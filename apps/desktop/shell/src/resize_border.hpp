#pragma once

// Where the frameless window can be resized from: a thin band along its edges, with the
// corners a little longer than the band is wide so that a diagonal resize is easy to hit.
// No GTK here; the window maps the answer onto its own edge and cursor names.

#include <optional>

namespace veltrim::shell {

enum class ResizeEdge { North, South, West, East, NorthWest, NorthEast, SouthWest, SouthEast };

inline constexpr int resize_band = 5;     // pixels along each edge
inline constexpr int resize_corner = 16;  // pixels from a corner along either edge

// The edge that a point `x`, `y` of a `width` × `height` window resizes from, or nothing
// when it lies inside the band.
constexpr std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height) {
    const bool west = x < resize_band;
    const bool east = x >= width - resize_band;
    const bool north = y < resize_band;
    const bool south = y >= height - resize_band;
    if (!west && !east && !north && !south) return std::nullopt;
    const bool near_west = x < resize_corner;
    const bool near_east = x >= width - resize_corner;
    const bool near_north = y < resize_corner;
    const bool near_south = y >= height - resize_corner;
    if (near_north && near_west) return ResizeEdge::NorthWest;
    if (near_north && near_east) return ResizeEdge::NorthEast;
    if (near_south && near_west) return ResizeEdge::SouthWest;
    if (near_south && near_east) return ResizeEdge::SouthEast;
    if (north) return ResizeEdge::North;
    if (south) return ResizeEdge::South;
    return west ? ResizeEdge::West : ResizeEdge::East;
}

}  // namespace veltrim::shell
