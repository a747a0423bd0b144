#include "render/track_raster.h"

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
constexpr int stepIndex(int sx, int sy)
{
    return (sy + 1) * 3 + (sx + 1);
}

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
        // Every step writes the same number of pixels, repeating one where a
        // step gains fewer: the walk then has no branch to mispredict.
        for (const auto &gain : m_gainOffsets)
            m_evenGain = std::max(m_evenGain, gain.size());
        for (auto &gain : m_gainOffsets)
            if (!gain.empty())
                gain.resize(m_evenGain, gain.front());
    }

    const std::vector<PixelStep> &disc() const { return m_disc; }
    const std::vector<PixelStep> &gain(int step) const { return m_gain[step]; }
    const std::vector<std::ptrdiff_t> &discOffsets() const { return m_discOffsets; }
    const std::vector<std::ptrdiff_t> &gainOffsets(int step) const { return m_gainOffsets[step]; }
    // Length of every list of gainOffsets.
    std::size_t evenGain() const { return m_evenGain; }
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
    std::size_t m_evenGain = 0;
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
        // A line of no length draws nothing, as with the reference pens.
        if (x0 == x1 && y0 == y1)
            return;
        const int64_t adx = std::abs(int64_t(x1) - x0), ady = std::abs(int64_t(y1) - y0);
        const int64_t major = std::max(adx, ady);
        if (int64_t(std::min(x0, x1)) + m_stamps.minI() >= 0 && int64_t(std::max(x0, x1)) + m_stamps.maxI() < m_width &&
            int64_t(std::min(y0, y1)) + m_stamps.minJ() >= 0 &&
            int64_t(std::max(y0, y1)) + m_stamps.maxJ() < m_height) {
            if (!stampedAt(x0, y0))
                stampUnchecked(m_stamps.discOffsets(), x0, y0);
            walk<false>(x0, y0, x1, y1, 0, major);
            markStamped(x1, y1);
            return;
        }
        double t0 = 0.0, t1 = 1.0;
        if (!clip(x0, y0, x1, y1, t0, t1)) {
            m_stamped = false;
            return;
        }
        // Walk the steps of the whole line that reach the grown bitmap, with
        // a step to spare at each end for the rounding of t.
        const int64_t first = std::max<int64_t>(0, int64_t(std::floor(t0 * double(major))) - 2);
        const int64_t last = std::min<int64_t>(major, int64_t(std::ceil(t1 * double(major))) + 2);
        if (first > last) {
            m_stamped = false;
            return;
        }
        const auto [sx, sy] = pointAt(x0, y0, x1, y1, first);
        if (!stampedAt(sx, sy))
            stampChecked(m_stamps.disc(), sx, sy);
        const auto [ex, ey] = walk<true>(x0, y0, x1, y1, first, last);
        markStamped(ex, ey);
    }

private:
    struct Point {
        int32_t x;
        int32_t y;
    };

    // The line's pixel at step n along its major axis: the minor coordinate
    // is n × minor / major rounded half up, the same for any n the walk
    // starts from, so a clipped walk stays on the line's own pixels.
    static Point pointAt(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t n)
    {
        const int64_t adx = std::abs(int64_t(x1) - x0), ady = std::abs(int64_t(y1) - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        if (adx >= ady) {
            const int64_t m = int64_t((__int128(2) * n * ady + adx) / (__int128(2) * adx));
            return {int32_t(x0 + sx * n), int32_t(y0 + sy * m)};
        }
        const int64_t m = int64_t((__int128(2) * n * adx + ady) / (__int128(2) * ady));
        return {int32_t(x0 + sx * m), int32_t(y0 + sy * n)};
    }

    // Steps first → last of the line, the disc following; returns the pixel
    // of step last.
    template<bool Checked>
    Point walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t first, int64_t last) const
    {
        const int64_t adx = std::abs(int64_t(x1) - x0), ady = std::abs(int64_t(y1) - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        const bool xMajor = adx >= ady;
        const int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
        // rem = 2 n minor + major − 2 major m, kept in [0, 2 major).
        const int64_t rem0 =
            first == 0 ? major : int64_t((__int128(2) * first * minor + major) % (__int128(2) * major));
        const Point start = first == 0 ? Point{x0, y0} : pointAt(x0, y0, x1, y1, first);
        const int straight = xMajor ? stepIndex(sx, 0) : stepIndex(0, sy);
        const int diagonal = stepIndex(sx, sy);
        const std::ptrdiff_t straightMove = xMajor ? sx : sy * std::ptrdiff_t(m_stride);
        const std::ptrdiff_t diagonalMove = sx + sy * std::ptrdiff_t(m_stride);
        int64_t rem = rem0;
        int32_t x = start.x, y = start.y;
        if constexpr (Checked) {
            for (int64_t n = first; n < last; ++n) {
                rem += 2 * minor;
                const bool side = rem >= 2 * major;
                if (side)
                    rem -= 2 * major;
                if (xMajor) {
                    x += sx;
                    y += side ? sy : 0;
                } else {
                    y += sy;
                    x += side ? sx : 0;
                }
                stampChecked(m_stamps.gain(side ? diagonal : straight), x, y);
            }
            return {x, y};
        } else {
            const std::ptrdiff_t moves[2] = {straightMove, diagonalMove};
            const std::ptrdiff_t *gains[2] = {m_stamps.gainOffsets(straight).data(),
                                              m_stamps.gainOffsets(diagonal).data()};
            const std::size_t count = m_stamps.evenGain();
            const uint32_t colour = m_colour;
            uint32_t *p = m_bits + std::ptrdiff_t(y) * m_stride + x;
            const int64_t twoMinor = 2 * minor, twoMajor = 2 * major;
            for (int64_t n = first; n < last; ++n) {
                rem += twoMinor;
                const int side = rem >= twoMajor ? 1 : 0;
                rem -= side ? twoMajor : 0;
                p += moves[side];
                const std::ptrdiff_t *gain = gains[side];
                for (std::size_t k = 0; k < count; ++k)
                    p[gain[k]] = colour;
            }
            // Unchecked walks always run the whole line.
            return {x1, y1};
        }
    }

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
            const int64_t px = int64_t(x) + s.i, py = int64_t(y) + s.j;
            if (uint64_t(px) < uint64_t(m_width) && uint64_t(py) < uint64_t(m_height))
                m_bits[std::ptrdiff_t(py) * m_stride + std::ptrdiff_t(px)] = m_colour;
        }
    }

    // Liang–Barsky against the grown bitmap: the part t0..t1 of the line
    // lies in it.
    bool clip(int32_t x0, int32_t y0, int32_t x1, int32_t y1, double &t0, double &t1) const
    {
        const double px = x0, py = y0, dx = double(x1) - px, dy = double(y1) - py;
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
        return edge(-dx, px - m_clipLeft) && edge(dx, m_clipRight - px) && edge(-dy, py - m_clipTop) &&
            edge(dy, m_clipBottom - py);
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
template<typename DrawSegment>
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
