#include "track_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

struct PixelStep {
    int32_t i;
    int32_t j;
};

// Steps of the centre line: index (sy + 1) * 3 + (sx + 1) for sx, sy in −1..1.
constexpr int stepIndex(int sx, int sy) { return (sy + 1) * 3 + (sx + 1); }

// The pen's disc around a vertex (pixel offsets from the vertex, which is the
// top-left corner of pixel (0, 0)) and, for each unit step of the centre
// line, the pixels the disc gains, relative to the new position.
class PenStamps {
public:
    PenStamps(int32_t width, int32_t strideWords)
    {
        const double r = width / 2.0;
        const int reach = width / 2 + 1;
        auto inDisc = [&](int i, int j) {
            if (width <= 1)
                return i == 0 && j == 0;
            const double di = i + 0.5, dj = j + 0.5;
            return di * di + dj * dj <= r * r;
        };
        for (int j = -reach; j <= reach; ++j)
            for (int i = -reach; i <= reach; ++i)
                if (inDisc(i, j)) {
                    m_disc.push_back({i, j});
                    m_minI = std::min(m_minI, i);
                    m_maxI = std::max(m_maxI, i);
                    m_minJ = std::min(m_minJ, j);
                    m_maxJ = std::max(m_maxJ, j);
                }
        for (int sy = -1; sy <= 1; ++sy)
            for (int sx = -1; sx <= 1; ++sx)
                for (const PixelStep &p : m_disc)
                    if (!inDisc(p.i + sx, p.j + sy))
                        m_gain[stepIndex(sx, sy)].push_back(p);
        auto offsets = [strideWords](const std::vector<PixelStep> &steps) {
            std::vector<std::ptrdiff_t> out;
            for (const PixelStep &p : steps)
                out.push_back(std::ptrdiff_t(p.j) * strideWords + p.i);
            return out;
        };
        m_discOffsets = offsets(m_disc);
        for (int k = 0; k < 9; ++k)
            m_gainOffsets[k] = offsets(m_gain[k]);
    }

    const std::vector<PixelStep> &disc() const { return m_disc; }
    const std::vector<PixelStep> &gain(int step) const { return m_gain[step]; }
    const std::vector<std::ptrdiff_t> &discOffsets() const { return m_discOffsets; }
    const std::vector<std::ptrdiff_t> &gainOffsets(int step) const { return m_gainOffsets[step]; }
    int minI() const { return m_minI; }
    int maxI() const { return m_maxI; }
    int minJ() const { return m_minJ; }
    int maxJ() const { return m_maxJ; }

private:
    std::vector<PixelStep> m_disc;
    std::array<std::vector<PixelStep>, 9> m_gain;
    std::vector<std::ptrdiff_t> m_discOffsets;
    std::array<std::vector<std::ptrdiff_t>, 9> m_gainOffsets;
    int m_minI = 0, m_maxI = 0, m_minJ = 0, m_maxJ = 0;
};

class PassRasteriser {
public:
    PassRasteriser(const TrackPixels &target, const TrackPen &pen)
        : m_bits(target.bits)
        , m_width(target.width)
        , m_height(target.height)
        , m_stride(target.bytesPerLine / 4)
        , m_colour(pen.argb)
        , m_stamps(std::clamp(pen.width, 1, 32), m_stride)
    {
        // Segments are clipped to the bitmap grown by the disc's reach, so
        // the disc at a clipped end never shows.
        const int reach = std::max({-m_stamps.minI(), m_stamps.maxI(), -m_stamps.minJ(), m_stamps.maxJ()}) + 1;
        m_clipLeft = -reach;
        m_clipTop = -reach;
        m_clipRight = m_width - 1 + reach;
        m_clipBottom = m_height - 1 + reach;
    }

    void segment(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        if (int64_t(std::min(x0, x1)) + m_stamps.minI() >= 0 && int64_t(std::max(x0, x1)) + m_stamps.maxI() < m_width
            && int64_t(std::min(y0, y1)) + m_stamps.minJ() >= 0
            && int64_t(std::max(y0, y1)) + m_stamps.maxJ() < m_height) {
            if (!stampedAt(x0, y0))
                stampUnchecked(m_stamps.discOffsets(), x0, y0);
            walkUnchecked(x0, y0, x1, y1);
            markStamped(x1, y1);
            return;
        }
        int32_t a[2], b[2];
        if (!clip(x0, y0, x1, y1, a, b)) {
            m_stamped = false;
            return;
        }
        if (!stampedAt(a[0], a[1]))
            stampChecked(m_stamps.disc(), a[0], a[1]);
        walkChecked(a[0], a[1], b[0], b[1]);
        markStamped(b[0], b[1]);
    }

private:
    bool stampedAt(int32_t x, int32_t y) const { return m_stamped && m_stampedX == x && m_stampedY == y; }
    void markStamped(int32_t x, int32_t y)
    {
        m_stamped = true;
        m_stampedX = x;
        m_stampedY = y;
    }

    void stampUnchecked(const std::vector<std::ptrdiff_t> &offsets, int32_t x, int32_t y) const
    {
        uint32_t *p = m_bits + std::ptrdiff_t(y) * m_stride + x;
        for (std::ptrdiff_t o : offsets)
            p[o] = m_colour;
    }

    void stampChecked(const std::vector<PixelStep> &steps, int32_t x, int32_t y) const
    {
        for (const PixelStep &s : steps) {
            const int32_t px = x + s.i, py = y + s.j;
            if (uint32_t(px) < uint32_t(m_width) && uint32_t(py) < uint32_t(m_height))
                m_bits[std::ptrdiff_t(py) * m_stride + px] = m_colour;
        }
    }

    // Bresenham's walk from (x0, y0) to (x1, y1), the disc following it.
    void walkUnchecked(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const
    {
        const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int32_t err = dx + dy;
        uint32_t *p = m_bits + std::ptrdiff_t(y0) * m_stride + x0;
        const std::ptrdiff_t rowStep = sy * std::ptrdiff_t(m_stride);
        for (int32_t n = std::max(dx, -dy); n > 0; --n) {
            const int32_t e2 = 2 * err;
            int stepX = 0, stepY = 0;
            if (e2 >= dy) {
                err += dy;
                p += sx;
                stepX = sx;
            }
            if (e2 <= dx) {
                err += dx;
                p += rowStep;
                stepY = sy;
            }
            for (std::ptrdiff_t o : m_stamps.gainOffsets(stepIndex(stepX, stepY)))
                p[o] = m_colour;
        }
    }

    void walkChecked(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const
    {
        const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int32_t err = dx + dy;
        int32_t x = x0, y = y0;
        for (int32_t n = std::max(dx, -dy); n > 0; --n) {
            const int32_t e2 = 2 * err;
            int stepX = 0, stepY = 0;
            if (e2 >= dy) {
                err += dy;
                x += sx;
                stepX = sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
                stepY = sy;
            }
            stampChecked(m_stamps.gain(stepIndex(stepX, stepY)), x, y);
        }
    }

    // Liang–Barsky against the grown bitmap; the ends are rounded to whole
    // pixels (ends already inside stay exact).
    bool clip(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t *a, int32_t *b) const
    {
        const double px = x0, py = y0, dx = double(x1) - px, dy = double(y1) - py;
        double t0 = 0.0, t1 = 1.0;
        auto edge = [&](double p, double q) {
            if (p == 0.0)
                return q >= 0.0;
            const double t = q / p;
            if (p < 0.0) {
                if (t > t1)
                    return false;
                t0 = std::max(t0, t);
            } else {
                if (t < t0)
                    return false;
                t1 = std::min(t1, t);
            }
            return true;
        };
        if (!edge(-dx, px - m_clipLeft) || !edge(dx, m_clipRight - px) || !edge(-dy, py - m_clipTop)
            || !edge(dy, m_clipBottom - py))
            return false;
        a[0] = t0 == 0.0 ? x0 : int32_t(std::lround(px + t0 * dx));
        a[1] = t0 == 0.0 ? y0 : int32_t(std::lround(py + t0 * dy));
        b[0] = t1 == 1.0 ? x1 : int32_t(std::lround(px + t1 * dx));
        b[1] = t1 == 1.0 ? y1 : int32_t(std::lround(py + t1 * dy));
        return true;
    }

    uint32_t *m_bits;
    int32_t m_width;
    int32_t m_height;
    int32_t m_stride;
    uint32_t m_colour;
    PenStamps m_stamps;
    int32_t m_clipLeft = 0, m_clipTop = 0, m_clipRight = 0, m_clipBottom = 0;
    bool m_stamped = false;
    int32_t m_stampedX = 0, m_stampedY = 0;
};

// Moves and lines in order until stop (or a withdrawn allowance) ends the pass.
template <typename DrawSegment>
std::size_t runPass(std::span<const TPixelDrawTrack> vertices, const std::atomic<int32_t> &stop,
                    const std::atomic<bool> *allowed, DrawSegment &&drawSegment)
{
    // A new canvas's pen stands at (0, 0).
    int32_t penX = 0, penY = 0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (stop.load(std::memory_order_relaxed) != 0 || (allowed && !allowed->load(std::memory_order_relaxed)))
            return i;
        const TPixelDrawTrack &v = vertices[i];
        if (v.lineTo)
            drawSegment(penX, penY, v.x, v.y);
        penX = v.x;
        penY = v.y;
    }
    return vertices.size();
}

} // namespace

std::size_t DrawTrackPass(const TrackPixels &target, std::span<const TPixelDrawTrack> vertices, const TrackPen &pen,
                          const std::atomic<int32_t> &stop, const std::atomic<bool> *allowed)
{
    if (!target.bits || target.width <= 0 || target.height <= 0 || target.bytesPerLine < 4 * target.width)
        return runPass(vertices, stop, allowed, [](int32_t, int32_t, int32_t, int32_t) {});
    PassRasteriser raster(target, pen);
    return runPass(vertices, stop, allowed,
                   [&raster](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { raster.segment(x0, y0, x1, y1); });
}

std::size_t DrawTrackPass(QImage &target, std::span<const TPixelDrawTrack> vertices, const TrackPen &pen,
                          const std::atomic<int32_t> &stop, const std::atomic<bool> *allowed)
{
    switch (target.format()) {
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
        break;
    default:
        return 0;
    }
    TrackPixels pixels;
    pixels.bits = reinterpret_cast<uint32_t *>(target.bits());
    pixels.width = target.width();
    pixels.height = target.height();
    pixels.bytesPerLine = int32_t(target.bytesPerLine());
    return DrawTrackPass(pixels, vertices, pen, stop, allowed);
}
