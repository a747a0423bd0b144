// Our own anti-aliased scanline filler: edges in, coverage spans blended
// straight into an ARGB32-premultiplied buffer. Even-odd shapes are sampled
// four times per row; non-zero ones (strokes, text) get exact area coverage. Its cost is the edges plus
// the crossings and pixels it touches, and it reads the stop flag after a bounded amount of work,
// inside a row too, which a QPainter stroke or fill of one object cannot.
//
// Memory is bounded by the picture, not the shape: past kEdgeBudget edges the
// pending ones are spilled into a coverage buffer of the picture's size (exact
// signed-area accumulation, which adds up in any order), and the shape is
// blended from that buffer at fill().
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

    // Edges held before they are spilled into the coverage buffer.
    static constexpr std::size_t kEdgeBudget = std::size_t{1} << 17;

    explicit SpanRaster(const PixelTarget &target);

    // The stop flag read while edges are added and spilled (fill() takes its
    // own); once it answers true, edges are ignored until the next fill().
    void setStop(const StopCheck *stop) { m_stop = stop; }
    bool cancelled() const { return m_cancelled; }

    // Edges accumulate until fill(); horizontal ones and those outside the
    // rows of the picture cost nothing.
    void addEdge(PointF a, PointF b);
    // A closed ring; its last point joins its first.
    void addRing(std::span<const PointF> ring);
    bool empty() const { return m_edges.empty() && !m_spilled; }
    const PixelTarget &target() const { return m_target; }
    void clear();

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
    bool fillSampled(std::uint32_t colour, FillRule rule, const StopCheck &stop);
    bool fillAccumulated(std::uint32_t colour, const StopCheck &stop);
    void deposit(double xa, double xb, double d);
    void flushAccumulated(int y, std::uint32_t colour);
    void spill();
    bool fillSpilled(std::uint32_t colour, FillRule rule, const StopCheck &stop);
    void sortActive();
    void resetRowBuffers();
    // Counts work; true when the stop flag, read every kWorkPerCheck units, asks to end.
    bool poll(std::size_t units, const StopCheck *stop)
    {
        m_work += units;
        if (m_work < kWorkPerCheck)
            return m_cancelled;
        m_work = 0;
        if (stop && *stop && (*stop)())
            m_cancelled = true;
        return m_cancelled;
    }

    static constexpr std::size_t kWorkPerCheck = std::size_t{1} << 15;

    PixelTarget m_target;
    std::vector<Edge> m_edges;
    std::vector<Active> m_active; // kept sorted by x
    std::vector<float> m_cover, m_delta; // per pixel of the current row
    std::vector<std::uint64_t> m_touched; // blocks of kBlock pixels written in the row
    bool m_rowTouched = false;
    std::vector<float> m_cells; // spilled coverage, one row of m_cover.size() per picture row
    int m_spillTop = 0, m_spillBottom = 0; // rows of m_cells written
    bool m_spilled = false;
    bool m_cancelled = false;
    const StopCheck *m_stop = nullptr;
    std::size_t m_work = 0;
};

// One channel-wise blend of a premultiplied pixel over another.
std::uint32_t blendOver(std::uint32_t dst, std::uint32_t src);
// 0xAARRGGBB to premultiplied, scaled by coverage 0..256.
std::uint32_t premultiply(std::uint32_t colour, int coverage);

} // namespace kartovex
