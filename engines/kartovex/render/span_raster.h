// Our own anti-aliased scanline filler: edges in, coverage spans blended
// straight into an ARGB32-premultiplied buffer. Even-odd shapes are sampled
// four times per row; non-zero ones (strokes, text) get exact area coverage. Its cost is the edges plus
// the crossings and pixels it touches, and it can stop between rows, which
// a QPainter stroke or fill of one object cannot.
#pragma once

#include "kartovex/clip.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kartovex {

enum class FillRule { EvenOdd, NonZero };

// Where the filler writes: the caller's pixels, never reallocated.
struct PixelTarget {
    std::uint32_t *bits = nullptr;
    int width = 0;
    int height = 0;
    int wordsPerLine = 0;
    int top = 0; // picture row of bits' first row, when this is a band of a larger picture
};

class SpanRaster {
public:
    using StopCheck = std::function<bool()>;

    explicit SpanRaster(const PixelTarget &target);

    // Edges accumulate until fill(); horizontal ones and those outside the
    // rows of the picture cost nothing.
    void addEdge(PointF a, PointF b);
    // A closed ring; its last point joins its first.
    void addRing(std::span<const PointF> ring);
    bool empty() const { return m_edges.empty(); }
    const PixelTarget &target() const { return m_target; }
    void clear() { m_edges.clear(); }

    // Blends `colour` (0xAARRGGBB, not premultiplied) over the shape and
    // clears the edges. False when `stop` asked to end; the rows drawn so far
    // stay drawn.
    bool fill(std::uint32_t colour, FillRule rule, const StopCheck &stop = {});

private:
    struct Edge {
        double yTop, yBottom, xTop, slope; // slope: dx per dy
        int direction; // +1 downwards, -1 upwards
    };
    struct Active {
        double x, slope, yBottom;
        int direction;
        double yTop; // where x was taken (accumulating fill)
    };
    void addSpan(double x0, double x1, float weight);
    void flushRow(int y, std::uint32_t colour);
    bool fillAccumulated(std::uint32_t colour, const StopCheck &stop);
    void deposit(double xa, double xb, double d);
    void flushAccumulated(int y, std::uint32_t colour);

    PixelTarget m_target;
    std::vector<Edge> m_edges;
    std::vector<Active> m_active; // kept sorted by x
    std::vector<float> m_cover, m_delta; // per pixel of the current row
    std::vector<std::uint64_t> m_touched; // blocks of kBlock pixels written in the row
    bool m_rowTouched = false;
};

// One channel-wise blend of a premultiplied pixel over another.
std::uint32_t blendOver(std::uint32_t dst, std::uint32_t src);
// 0xAARRGGBB to premultiplied, scaled by coverage 0..256.
std::uint32_t premultiply(std::uint32_t colour, int coverage);

} // namespace kartovex
