/*
 * Builds a demo town from a seed. Builder::build runs its steps in a fixed order, each reading
 * what the earlier ones left. A jittered, warped 61 × 41 lattice of nodes comes first, and the
 * river, lakes, parks and outskirts then mark lattice nodes dead in m_fate. Lattice streets are
 * cut into ways wherever nodes die, links fail or lines cross. The avenue and the ring motorway
 * are spliced in by adding junction nodes to the ways they cross, followed by lanes, areas, and
 * points of interest on the largest connected road network. Node ids below kNi × kNj are lattice
 * ids; every later node is appended.
 */
#include "city.h"

#include "names.h"
#include "rng.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace demo {

namespace {

// The town is 15 × 10 km. 61 columns at 250 m span 0–15000, and 41 rows span 0–10000.
constexpr double kWidth = 15000;
constexpr double kHeight = 10000;
constexpr double kSpacing = 250;
constexpr int kNi = 61; // lattice columns
constexpr int kNj = 41; // lattice rows
constexpr double kRiverHalfWidth = 80;
constexpr double kRiverClearance = 125; // no street node this close to the river's axis

// Main columns are 4, 12, 20, … 60, eight in all.
bool isMainColumn(int i)
{
    return i % 8 == 4;
}
// Main rows are 3, 9, 15, 21, 27, 33 and 39, seven in all.
bool isMainRow(int j)
{
    return j % 6 == 3;
}

// Any fate but Alive takes the node out of lattice streets, lanes and built-up blocks.
enum class Fate { Alive, River, Lake, Park, Forest, Countryside };

// rx and ry are the base half-axes in metres. w1 and w2 are the phases of the outline's wobble,
// shared by inLake and lakeRing so the test and the drawn outline agree.
struct Lake {
    Vec2 centre;
    double rx = 0;
    double ry = 0;
    double w1 = 0, w2 = 0;
};

class Builder {
public:
    explicit Builder(std::uint64_t seed)
        : m_rng(Rng(seed).fork(0xC17E))
    {
    }

    // The order is needed. Fates must be set before buildLatticeWays reads them. The avenue needs
    // the lakes and the ways. The ring inserts junctions into existing ways. addLanes counts
    // degrees over all ways. placePois needs the finished graph.
    City build()
    {
        m_city.name = "Заречинск";
        m_city.lat0 = 55.06;
        m_city.lon0 = 36.52;
        m_city.width = kWidth;
        m_city.height = kHeight;
        chooseShape();
        layLattice();
        placeWater();
        placeParks();
        markOutskirts();
        layRailway();
        buildLatticeWays();
        buildAvenue();
        buildRing();
        addLanes();
        buildAreas();
        placePois();
        return std::move(m_city);
    }

private:
    // ---- shape of the town -------------------------------------------------
    void chooseShape()
    {
        // Nine phases, indexed 0–8 by the river, ring, warp, avenue and railway shapes.
        for (double &p : m_phase)
            p = m_rng.uniform(0, 2 * kPi);
        m_ringCentre = {7500 + m_rng.uniform(-150, 150), 5000 + m_rng.uniform(-100, 100)};
        m_ringA = 6400 + m_rng.uniform(-100, 100);
        m_ringB = 4150 + m_rng.uniform(-80, 80);
    }

    double riverY(double x) const
    {
        // With amplitudes 800 and 200 around 5000, the river axis stays between y = 4000 and y =
        // 6000.
        return 5000 + 800 * std::sin(x / 2300 + m_phase[0]) + 200 * std::sin(x / 900 + m_phase[1]);
    }
    // Signed distance-like measure across the river (vertical offset from its axis).
    double riverOffset(Vec2 p) const { return p.y - riverY(p.x); }

    // Wobbles the ring's unit radius by at most 0.035 + 0.02 = 5.5%.
    double ringRadius(double theta) const
    {
        return 1 + 0.035 * std::sin(3 * theta + m_phase[2]) + 0.02 * std::sin(5 * theta + m_phase[3]);
    }
    // The angle is taken in the ellipse-normalised frame that ringPoint and ringMeasure use. So
    // ringPoint(ringAngle(p)) is where the ray from the centre through p meets the ring.
    double ringAngle(Vec2 p) const
    {
        return std::atan2((p.y - m_ringCentre.y) / m_ringB, (p.x - m_ringCentre.x) / m_ringA);
    }
    // Negative inside the ring road, positive outside, roughly in units of the ring's size.
    double ringMeasure(Vec2 p) const
    {
        // At the centre this gives −ringRadius, about −1. On the ring it gives 0, and 0.04 is
        // about 4% of the half-axes beyond it.
        const double u = (p.x - m_ringCentre.x) / m_ringA;
        const double v = (p.y - m_ringCentre.y) / m_ringB;
        return std::hypot(u, v) - ringRadius(std::atan2(v, u));
    }
    Vec2 ringPoint(double theta) const
    {
        const double r = ringRadius(theta);
        return {m_ringCentre.x + m_ringA * r * std::cos(theta), m_ringCentre.y + m_ringB * r * std::sin(theta)};
    }

    // Shifts a point by at most 90 + 60 = 150 m in x and 80 + 50 = 130 m in y, bending the lattice
    // lines without crossing neighbours 250 m apart.
    Vec2 warp(double x, double y) const
    {
        return {x + 90 * std::sin(y / 1300 + m_phase[4]) + 60 * std::sin((x + y) / 2100 + m_phase[5]),
                y + 80 * std::sin(x / 1500 + m_phase[6]) + 50 * std::sin((x - y) / 1900 + m_phase[7])};
    }

    // Row-major: (4, 3) → 3 × 61 + 4 = 187.
    static int latticeId(int i, int j) { return j * kNi + i; }

    // Each node's index is its lattice id. The ±10 m jitter draws from the generator in a fixed
    // order, so the same seed gives the same lattice.
    void layLattice()
    {
        m_city.nodes.resize(static_cast<std::size_t>(kNi * kNj));
        m_fate.assign(m_city.nodes.size(), Fate::Alive);
        for (int j = 0; j < kNj; ++j)
            for (int i = 0; i < kNi; ++i) {
                Vec2 p = warp(i * kSpacing, j * kSpacing);
                p.x += m_rng.uniform(-10, 10);
                p.y += m_rng.uniform(-10, 10);
                m_city.nodes[static_cast<std::size_t>(latticeId(i, j))] = p;
            }
    }

    Vec2 latticePos(int i, int j) const { return m_city.nodes[static_cast<std::size_t>(latticeId(i, j))]; }
    Fate &fateOf(int i, int j) { return m_fate[static_cast<std::size_t>(latticeId(i, j))]; }
    bool isMainNode(int i, int j) const { return isMainColumn(i) || isMainRow(j); }

    // ---- water ---------------------------------------------------------------
    bool inLake(const Lake &lake, Vec2 p, double margin) const
    {
        const Vec2 d = p - lake.centre;
        const double phi = std::atan2(d.y, d.x);
        const double scale = 1 + 0.12 * std::sin(2 * phi + lake.w1) + 0.08 * std::sin(3 * phi + lake.w2);
        const double u = d.x / (lake.rx * scale + margin);
        const double v = d.y / (lake.ry * scale + margin);
        return u * u + v * v < 1;
    }

    // 48 vertices every 7.5°, with the same wobble as inLake and no margin.
    std::vector<Vec2> lakeRing(const Lake &lake) const
    {
        std::vector<Vec2> ring;
        for (int k = 0; k < 48; ++k) {
            const double phi = 2 * kPi * k / 48;
            const double scale = 1 + 0.12 * std::sin(2 * phi + lake.w1) + 0.08 * std::sin(3 * phi + lake.w2);
            ring.push_back(lake.centre + Vec2{lake.rx * scale * std::cos(phi), lake.ry * scale * std::sin(phi)});
        }
        return ring;
    }

    void placeWater()
    {
        // River axis and its band.
        std::vector<Vec2> axis;
        // Runs 400 m past each edge, giving 159 axis points.
        for (double x = -400; x <= kWidth + 400; x += 100)
            axis.push_back({x, riverY(x)});
        // Any node within 125 m of the axis, measured vertically, dies, whatever its type; main
        // roads get back across with bridges in buildLine.
        for (int j = 0; j < kNj; ++j)
            for (int i = 0; i < kNi; ++i)
                if (std::abs(riverOffset(latticePos(i, j))) < kRiverClearance)
                    fateOf(i, j) = Fate::River;

        // Lakes sit in the middle of a cell of main roads, away from the river and inside the ring.
        std::vector<std::pair<int, int>> cells;
        // Candidate centres sit at columns 8–56 and rows 6–36, halfway between main columns and
        // main rows. A candidate must be well inside the ring (below −0.2) and more than 900 m
        // from the river axis.
        for (int k = 0; k < 7; ++k)
            for (int m = 0; m < 6; ++m) {
                const Vec2 c = latticePos(8 * k + 8, 6 * m + 6);
                if (ringMeasure(c) < -0.2 && std::abs(riverOffset(c)) > 900)
                    cells.push_back({8 * k + 8, 6 * m + 6});
            }
        // The first lake is 430 × 300 m and the second 250 × 190 m.
        const double sizes[2][2] = {{430, 300}, {250, 190}};
        for (int n = 0; n < 2 && !cells.empty(); ++n) {
            // The chosen cell is removed, so the second lake and the parks cannot reuse it.
            const std::size_t pick = static_cast<std::size_t>(m_rng.range(0, static_cast<int>(cells.size()) - 1));
            const auto [ci, cj] = cells[pick];
            cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(pick));
            Lake lake{latticePos(ci, cj), sizes[n][0], sizes[n][1], m_rng.uniform(0, 6.28), m_rng.uniform(0, 6.28)};
            m_lakes.push_back(lake);
            m_lakeCells.push_back({ci, cj});
            // Main-road nodes are never flooded.
            for (int j = 0; j < kNj; ++j)
                for (int i = 0; i < kNi; ++i)
                    if (!isMainNode(i, j) && inLake(lake, latticePos(i, j), 45))
                        fateOf(i, j) = Fate::Lake;
        }
        // The cells left over become the sites for the named parks.
        m_freeCells = cells;

        m_riverAxis = axis;
        // The upper edge runs forward and the lower edge back, closing a 160 m wide strip around
        // the axis.
        std::vector<Vec2> band;
        for (const Vec2 &p : axis)
            band.push_back({p.x, p.y + kRiverHalfWidth});
        for (auto it = axis.rbegin(); it != axis.rend(); ++it)
            band.push_back({it->x, it->y - kRiverHalfWidth});
        m_city.areas.push_back({0x46, "река Ясенка", band});
    }

    // ---- parks ---------------------------------------------------------------
    void addParkRect(int i0, int j0, int i1, int j1, const std::string &name)
    {
        // Only interior nodes that are not main and still alive become Park, so main roads run
        // along and through parks.
        for (int j = j0 + 1; j < j1; ++j)
            for (int i = i0 + 1; i < i1; ++i)
                if (!isMainNode(i, j) && fateOf(i, j) == Fate::Alive)
                    fateOf(i, j) = Fate::Park;
        // Walks the rectangle's edge once, each corner taken once: 2 × (i1 − i0) + 2 × (j1 − j0)
        // vertices, shrunk 18 m inward.
        std::vector<Vec2> ring;
        for (int i = i0; i < i1; ++i)
            ring.push_back(latticePos(i, j0));
        for (int j = j0; j < j1; ++j)
            ring.push_back(latticePos(i1, j));
        for (int i = i1; i > i0; --i)
            ring.push_back(latticePos(i, j1));
        for (int j = j1; j > j0; --j)
            ring.push_back(latticePos(i0, j));
        m_parkAreas.push_back({0x17, name, shrink(ring, 18)});
    }

    void placeParks()
    {
        // The big lake gets a park around it.
        if (!m_lakeCells.empty()) {
            // The first, bigger lake gets a park 6 columns by 4 rows centred on its cell.
            const auto [ci, cj] = m_lakeCells[0];
            addParkRect(ci - 3, cj - 2, ci + 3, cj + 2, "Парк «Белое озеро»");
        }
        static constexpr const char *kNames[] = {"Городской парк", "Парк Победы", "Сквер Гагарина",
                                                 "Парк культуры и отдыха"};
        for (const char *name : kNames) {
            if (m_freeCells.empty())
                break;
            const std::size_t pick = static_cast<std::size_t>(m_rng.range(0, static_cast<int>(m_freeCells.size()) - 1));
            const auto [ci, cj] = m_freeCells[pick];
            m_freeCells.erase(m_freeCells.begin() + static_cast<std::ptrdiff_t>(pick));
            // Half-width of 1–3 columns, always 2 rows up and down.
            const int hw = m_rng.range(1, 3);
            addParkRect(ci - hw, cj - 2, ci + hw, cj + 2, name);
        }
        // A riverside park wherever the river runs through the centre.
        std::vector<Vec2> bank;
        // A strip from 70 to 190 m off the river axis on the side of larger y, over 3000 m of x
        // around the ring centre, traced out and back.
        for (double x = m_ringCentre.x - 1800; x <= m_ringCentre.x + 1200; x += 100)
            bank.push_back({x, riverY(x) + kRiverHalfWidth - 10});
        for (double x = m_ringCentre.x + 1200; x >= m_ringCentre.x - 1800; x -= 100)
            bank.push_back({x, riverY(x) + kRiverHalfWidth + 110});
        m_parkAreas.push_back({0x17, "Набережная", bank});
    }

    // ---- outskirts: forest and villages outside the ring -------------------------
    int quadrant(Vec2 p) const // 0 NW, 1 NE, 2 SW, 3 SE
    {
        // 3 means x at or past the centre and y below it.
        return (p.x < m_ringCentre.x ? 0 : 1) + (p.y < m_ringCentre.y ? 2 : 0);
    }

    void markOutskirts()
    {
        // Village centres, used both to spare nodes from countryside and to name outer blocks.
        m_villages = {{12700, 1300}, {14200, 2700}, {10300, 300}};
        for (int j = 0; j < kNj; ++j)
            for (int i = 0; i < kNi; ++i) {
                if (isMainNode(i, j) || fateOf(i, j) != Fate::Alive)
                    continue;
                const Vec2 p = latticePos(i, j);
                // Nodes inside the ring, or at most 1.5% beyond it, are left alone.
                if (ringMeasure(p) <= 0.015)
                    continue;
                // Outside the ring, every quadrant but 3 becomes forest. In quadrant 3, nodes
                // within 650 m of a village stay Alive and the rest become countryside.
                if (quadrant(p) != 3) {
                    fateOf(i, j) = Fate::Forest;
                    continue;
                }
                bool nearVillage = false;
                for (const Vec2 &v : m_villages)
                    nearVillage = nearVillage || distance(p, v) < 650;
                if (!nearVillage)
                    fateOf(i, j) = Fate::Countryside;
            }
        // Forest: star-shaped from three corners out to the ring.
        const Vec2 corners[3] = {{0, kHeight}, {kWidth, kHeight}, {0, 0}};
        static constexpr const char *kForests[] = {"Северный лес", "Дубрава", "Сосновый бор"};
        for (int c = 0; c < 3; ++c) {
            const Vec2 corner = corners[c];
            // Unit vector from the corner toward the ring centre.
            const Vec2 inward =
                Vec2{m_ringCentre.x - corner.x, m_ringCentre.y - corner.y} * (1.0 / distance(m_ringCentre, corner));
            const double base = std::atan2(inward.y, inward.x);
            // The polygon starts 300 m beyond the corner, off the map on both axes.
            std::vector<Vec2> ring{corner + Vec2{corner.x > 0 ? 300.0 : -300.0, corner.y > 0 ? 300.0 : -300.0}};
            // 41 rays across the half circle facing the ring centre.
            for (int k = 0; k <= 40; ++k) {
                const double phi = base - kPi / 2 + kPi * k / 40;
                const Vec2 dir{std::cos(phi), std::sin(phi)};
                double r = 0;
                // Marches in 50 m steps until the next sample comes within 0.04 of the ring or
                // leaves the map by over 300 m, capped at 6000 m. A ray that fails at its first
                // sample keeps r = 0 and adds no vertex.
                while (r < 6000) {
                    const Vec2 p = corner + dir * (r + 50);
                    if (ringMeasure(p) < 0.04 || p.x < -300 || p.y < -300 || p.x > kWidth + 300 || p.y > kHeight + 300)
                        break;
                    r += 50;
                }
                if (r > 0)
                    ring.push_back(corner + dir * (r * (0.93 + 0.05 * std::sin(k * 0.7 + c))));
            }
            // Inserted at the front, so the forests come before the river and every area added
            // later.
            m_city.areas.insert(m_city.areas.begin(), Area{0x50, kForests[c], ring});
        }
    }

    // ---- railway ---------------------------------------------------------------
    double railY(double x) const { return 2200 + 0.39 * (x + 200) + 150 * std::sin(x / 2000 + m_phase[8]); }

    void layRailway()
    {
        std::vector<Vec2> pts;
        // One sample per 100 m from −300 to 15300.
        for (double x = -300; x <= kWidth + 300; x += 100)
            pts.push_back({x, railY(x)});
        m_rail = pts;
        m_city.lines.push_back({0x14, "ж/д Москва — Калуга", pts});
        std::vector<Vec2> axis = m_riverAxis;
        // Reuses the axis stored by placeWater, so placeWater must run first.
        m_city.lines.push_back({0x1f, "река Ясенка", axis});
    }

    // The rail's x rises by 100 each sample, so only segments overlapping the tested segment's x
    // range, padded by 100 m, are checked.
    bool crossesRailway(Vec2 a, Vec2 b) const
    {
        const double lo = std::min(a.x, b.x) - 100;
        const double hi = std::max(a.x, b.x) + 100;
        for (std::size_t k = 1; k < m_rail.size(); ++k) {
            if (m_rail[k].x < lo || m_rail[k - 1].x > hi)
                continue;
            if (segmentsIntersect(a, b, m_rail[k - 1], m_rail[k]))
                return true;
        }
        return false;
    }

    // ---- lattice streets -------------------------------------------------------
    int mainTypeOfColumn(int i) const
    {
        // Column 4 → arterial, 12 → collector, 20 → arterial, 28 → principal, 36 → arterial,
        // alternating thereafter.
        const int k = (i - 4) / 8;
        return i == 28 ? road::kPrincipal : (k % 2 == 0 ? road::kArterial : road::kCollector);
    }
    int mainTypeOfRow(int j) const
    {
        // Row 3 → collector, 9 → arterial, 15 → collector, 21 → arterial, 27 → principal, 33 →
        // arterial, 39 → collector.
        const int k = (j - 3) / 6;
        return j == 27 ? road::kPrincipal : (k % 2 == 0 ? road::kCollector : road::kArterial);
    }

    // A run of fewer than two nodes makes no way. A short side run of two or three nodes becomes a
    // lane half the time. Each counter advances only when its name is used, and the run is always
    // cleared.
    void emitRun(std::vector<int> &run, bool main, int type, const std::string &mainName)
    {
        if (run.size() >= 2) {
            Way w;
            w.nodes = run;
            if (main) {
                w.type = type;
                w.name = mainName;
            } else if (run.size() <= 3 && m_rng.chance(0.5)) {
                w.type = road::kLane;
                w.name = laneName(m_laneCounter++);
            } else {
                w.type = road::kStreet;
                w.name = streetName(m_streetCounter++);
            }
            m_city.ways.push_back(std::move(w));
        }
        run.clear();
    }

    // Dead nodes are skipped without closing the run, so the next live node may link to the last
    // live one across the gap. When the link is refused, the run so far is emitted and a new one
    // starts at this node.
    void buildLine(const std::vector<std::pair<int, int>> &cells, bool main, int type, const std::string &name)
    {
        std::vector<int> run;
        std::size_t k = 0;
        while (k < cells.size()) {
            const auto [i, j] = cells[k];
            if (fateOf(i, j) != Fate::Alive) {
                ++k;
                continue;
            }
            const int id = latticeId(i, j);
            if (run.empty()) {
                run.push_back(id);
                ++k;
                continue;
            }
            const int prev = run.back();
            const Vec2 a = m_city.nodes[static_cast<std::size_t>(prev)];
            const Vec2 b = m_city.nodes[static_cast<std::size_t>(id)];
            // Only river-killed nodes lie between prev and this node when k skipped some.
            const bool across = (riverOffset(a) > 0) != (riverOffset(b) > 0);
            // One lattice step (about 250 m after warp and jitter) passes, but a gap of two steps
            // (about 500 m) does not.
            const bool adjacent = distance(a, b) < kSpacing * 1.6;
            bool ok;
            if (main)
                ok = adjacent || (across && distance(a, b) < kSpacing * 4.2); // a bridge
            else
                ok = adjacent && !across && !crossesRailway(a, b) && ((ringMeasure(a) > 0) == (ringMeasure(b) > 0)) &&
                    !m_rng.chance(0.05);
            if (!ok)
                emitRun(run, main, type, name);
            run.push_back(id);
            ++k;
        }
        emitRun(run, main, type, name);
    }

    // Rows first, then columns, so main roads are numbered 0–6 for rows and 7–14 for columns in
    // mainRoadName.
    void buildLatticeWays()
    {
        int mainIndex = 0;
        for (int j = 0; j < kNj; ++j) {
            std::vector<std::pair<int, int>> cells;
            for (int i = 0; i < kNi; ++i)
                cells.push_back({i, j});
            const bool main = isMainRow(j);
            buildLine(cells, main, main ? mainTypeOfRow(j) : road::kStreet, main ? mainRoadName(mainIndex++) : "");
        }
        for (int i = 0; i < kNi; ++i) {
            std::vector<std::pair<int, int>> cells;
            for (int j = 0; j < kNj; ++j)
                cells.push_back({i, j});
            const bool main = isMainColumn(i);
            buildLine(cells, main, main ? mainTypeOfColumn(i) : road::kStreet, main ? mainRoadName(mainIndex++) : "");
        }
    }

    // ---- a diagonal avenue across the grid ---------------------------------------
    bool crossesAvenue(Vec2 a, Vec2 b) const
    {
        for (std::size_t k = 1; k < m_avenue.size(); ++k)
            if (segmentsIntersect(a, b, m_avenue[k - 1], m_avenue[k]))
                return true;
        return false;
    }

    void buildAvenue()
    {
        // North-west to south-east, shifted sideways until it misses both lakes.
        const Vec2 from{800, 9300};
        const Vec2 to{14200, 700};
        const Vec2 dir = (to - from) * (1.0 / distance(from, to));
        const Vec2 side{-dir.y, dir.x};
        // The first sideways shift whose every sample stays 60 m clear of every lake wins. If all
        // seven fail, m_avenue stays empty and the avenue is not built.
        for (double shift : {0.0, 300.0, -300.0, 600.0, -600.0, 900.0, -900.0}) {
            std::vector<Vec2> line;
            bool wet = false;
            // The straight line is about 15922 m long, so 318 steps of about 50 m.
            const int steps = static_cast<int>(distance(from, to) / 50);
            for (int k = 0; k <= steps; ++k) {
                const double t = static_cast<double>(k) / steps;
                // One full sine period bends the avenue up to 180 m to either side.
                const Vec2 p = lerp(from, to, t) + side * (shift + 180 * std::sin(t * 2 * kPi + m_phase[2]));
                for (const Lake &lake : m_lakes)
                    wet = wet || inLake(lake, p, 60);
                line.push_back(p);
            }
            if (!wet) {
                m_avenue = std::move(line);
                break;
            }
        }
        if (m_avenue.empty())
            return;

        // Junctions with every way it crosses, inserted into both.
        std::vector<std::pair<double, int>> stops; // position along the avenue, node
        // Cumulative length along the avenue, used to order junctions and shape points.
        std::vector<double> along(m_avenue.size(), 0);
        for (std::size_t k = 1; k < m_avenue.size(); ++k)
            along[k] = along[k - 1] + distance(m_avenue[k - 1], m_avenue[k]);
        // Only the first avenue segment that crosses a way segment gets a junction. The node goes
        // into the way, and e is bumped so the loop moves past the split segment.
        for (Way &w : m_city.ways) {
            for (std::size_t e = 1; e < w.nodes.size(); ++e) {
                const Vec2 a = m_city.nodes[static_cast<std::size_t>(w.nodes[e - 1])];
                const Vec2 b = m_city.nodes[static_cast<std::size_t>(w.nodes[e])];
                for (std::size_t k = 1; k < m_avenue.size(); ++k) {
                    const Vec2 c = m_avenue[k - 1];
                    const Vec2 d = m_avenue[k];
                    if (!segmentsIntersect(a, b, c, d))
                        continue;
                    // u is the fraction along c→d where the way's line meets it.
                    const double u = cross(a - c, b - a) / cross(d - c, b - a);
                    const Vec2 x = lerp(c, d, u);
                    const int id = static_cast<int>(m_city.nodes.size());
                    m_city.nodes.push_back(x);
                    w.nodes.insert(w.nodes.begin() + static_cast<std::ptrdiff_t>(e), id);
                    stops.push_back({along[k - 1] + u * (along[k] - along[k - 1]), id});
                    ++e;
                    break;
                }
            }
        }
        // Shape points between the junctions keep the avenue's curve.
        for (std::size_t k = 0; k < m_avenue.size(); k += 3) {
            bool nearJunction = false;
            for (const auto &[at, id] : stops)
                nearJunction = nearJunction || std::abs(at - along[k]) < 40;
            if (nearJunction && k != 0 && k + 1 != m_avenue.size())
                continue;
            const int id = static_cast<int>(m_city.nodes.size());
            m_city.nodes.push_back(m_avenue[k]);
            stops.push_back({along[k], id});
        }
        // Sorting by length along the avenue gives the way's node order.
        std::sort(stops.begin(), stops.end());
        Way w;
        w.type = road::kPrincipal;
        w.name = "Октябрьский проспект";
        for (const auto &[at, id] : stops)
            w.nodes.push_back(id);
        m_city.ways.push_back(std::move(w));
    }

    // ---- ring motorway ---------------------------------------------------------
    void buildRing()
    {
        // The tunnel takes the ring under the river on the east side.
        double riverTheta = 0;
        // Scans the east side, θ from −1.3 to 1.3, in 0.005 steps for the first sign change of
        // riverOffset. With none, riverTheta stays 0.
        Vec2 prev = ringPoint(-1.3);
        for (double t = -1.3; t < 1.3; t += 0.005) {
            const Vec2 p = ringPoint(t);
            if ((riverOffset(p) > 0) != (riverOffset(prev) > 0)) {
                riverTheta = t;
                break;
            }
            prev = p;
        }
        // The tunnel spans 0.2 rad either side of the crossing.
        const double tunnelFrom = riverTheta - 0.2;
        const double tunnelTo = riverTheta + 0.2;
        auto inTunnel = [&](double t) { return t >= tunnelFrom && t <= tunnelTo; };

        // Junctions where main roads meet the ring; inside the tunnel they pass over it.
        std::vector<std::pair<double, int>> ring; // angle, node
        // The ring's own ways are added after this loop.
        const std::size_t wayCount = m_city.ways.size();
        for (std::size_t w = 0; w < wayCount; ++w) {
            // Only types up to road::kCollector are used: the main roads and the avenue, which is
            // road::kPrincipal.
            if (m_city.ways[w].type > road::kCollector)
                continue;
            auto &nodes = m_city.ways[w].nodes;
            for (std::size_t k = 1; k < nodes.size(); ++k) {
                Vec2 a = m_city.nodes[static_cast<std::size_t>(nodes[k - 1])];
                Vec2 b = m_city.nodes[static_cast<std::size_t>(nodes[k])];
                if ((ringMeasure(a) > 0) == (ringMeasure(b) > 0))
                    continue;
                const bool aOut = ringMeasure(a) > 0;
                // Forty bisection steps shrink the segment by 2^40, so the midpoint lies on the
                // ring for all practical purposes.
                for (int it = 0; it < 40; ++it) {
                    const Vec2 m = lerp(a, b, 0.5);
                    ((ringMeasure(m) > 0) == aOut ? a : b) = m;
                }
                const Vec2 x = lerp(a, b, 0.5);
                const double theta = ringAngle(x);
                // Crossings inside the tunnel get no junction, so those roads pass over it
                // unconnected.
                if (inTunnel(theta))
                    continue;
                const int id = static_cast<int>(m_city.nodes.size());
                m_city.nodes.push_back(x);
                // ++k skips the new node, so the next test is on the following original segment.
                nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(k), id);
                ring.push_back({theta, id});
                ++k;
            }
        }
        // 240 samples, one every 1.5°, each skipped if within 40 m of a junction.
        const int samples = 240;
        for (int k = 0; k < samples; ++k) {
            double theta = -kPi + 2 * kPi * k / samples;
            bool nearJunction = false;
            for (const auto &[t, id] : ring)
                nearJunction = nearJunction || distance(ringPoint(t), ringPoint(theta)) < 40;
            if (nearJunction)
                continue;
            const int id = static_cast<int>(m_city.nodes.size());
            m_city.nodes.push_back(ringPoint(theta));
            ring.push_back({theta, id});
        }
        // Tunnel portals as exact nodes.
        for (double t : {tunnelFrom, tunnelTo}) {
            const int id = static_cast<int>(m_city.nodes.size());
            m_city.nodes.push_back(ringPoint(t));
            ring.push_back({t, id});
            m_city.tunnelPortal[t == tunnelFrom ? 0 : 1] = id;
        }
        // Sorted by angle, starting from −π.
        std::sort(ring.begin(), ring.end());

        // Split into arcs: the tunnel and four stretches between.
        Way current;
        current.type = road::kMotorway;
        // Keeps the way only if it has two nodes or more. Each new arc starts with the last node
        // of the one before, so the pieces share endpoints.
        auto flush = [&](bool tunnel) {
            if (current.nodes.size() >= 2) {
                current.tunnel = tunnel;
                current.name = tunnel ? "Заречный тоннель" : "Кольцевая автодорога";
                m_city.ways.push_back(current);
            }
            const int last = current.nodes.empty() ? -1 : current.nodes.back();
            current.nodes.clear();
            if (last >= 0)
                current.nodes.push_back(last);
        };
        int arcIndex = 0;
        // Running to ring.size() inclusive wraps to ring[0], closing the loop.
        for (std::size_t k = 0; k <= ring.size(); ++k) {
            const auto &[theta, id] = ring[k % ring.size()];
            current.nodes.push_back(id);
            if (k == 0)
                continue;
            // Reaching tunnelFrom closes the open stretch before it, and reaching tunnelTo closes
            // the tunnel way itself. Otherwise the ring is split at the quarter angles −π/2, 0 and
            // π/2, but never inside the tunnel.
            const bool portal = std::abs(theta - tunnelFrom) < 1e-12 || std::abs(theta - tunnelTo) < 1e-12;
            if (portal) {
                flush(std::abs(theta - tunnelTo) < 1e-12);
            } else if (theta > -kPi + (arcIndex + 1) * kPi / 2 && !inTunnel(theta)) {
                ++arcIndex;
                flush(false);
            }
        }
        flush(false);
    }

    // ---- lanes: short dead ends into the blocks --------------------------------
    void addLanes()
    {
        // End nodes of a way count 1 and inner nodes 2. A lattice node below 2 is a street end or
        // unused, and gets no lane.
        std::vector<int> degree(m_city.nodes.size(), 0);
        for (const Way &w : m_city.ways)
            for (std::size_t k = 0; k < w.nodes.size(); ++k)
                degree[static_cast<std::size_t>(w.nodes[k])] += (k == 0 || k + 1 == w.nodes.size()) ? 1 : 2;
        // The border rows and columns are skipped, so i ± 1 and j ± 1 stay on the lattice.
        for (int j = 1; j + 1 < kNj; ++j)
            for (int i = 1; i + 1 < kNi; ++i) {
                if (isMainNode(i, j) || fateOf(i, j) != Fate::Alive ||
                    degree[static_cast<std::size_t>(latticeId(i, j))] < 2)
                    continue;
                if (!m_rng.chance(0.09))
                    continue;
                const Vec2 from = latticePos(i, j);
                // Lanes are added only inside the ring.
                if (ringMeasure(from) > 0)
                    continue;
                const int di = m_rng.chance(0.5) ? 1 : -1;
                const int dj = m_rng.chance(0.5) ? 1 : -1;
                const Vec2 diag = latticePos(i + di, j + dj) - from;
                // 80–115 m toward a diagonal neighbour.
                const Vec2 to = from + diag * (m_rng.uniform(80, 115) / length(diag));
                if (std::abs(riverOffset(to)) < kRiverClearance || crossesRailway(from, to) || crossesAvenue(from, to))
                    continue;
                bool blocked = false;
                for (const Lake &lake : m_lakes)
                    blocked = blocked || inLake(lake, to, 40);
                const Fate f = fateOf(i + di, j + dj);
                if (blocked || f == Fate::Park)
                    continue;
                const int id = static_cast<int>(m_city.nodes.size());
                m_city.nodes.push_back(to);
                Way lane;
                lane.type = road::kLane;
                lane.name = m_rng.chance(0.4) ? laneName(m_laneCounter++) : std::string();
                lane.nodes = {latticeId(i, j), id};
                m_city.ways.push_back(std::move(lane));
            }
    }

    // ---- built-up areas ------------------------------------------------------------
    static std::vector<Vec2> shrink(const std::vector<Vec2> &ring, double by)
    {
        // The centre is the mean of the vertices. Each vertex moves by toward it, unless it is
        // within 2 × by, where it stays. A vertex 500 m out with by = 28 ends 472 m out.
        Vec2 c;
        for (const Vec2 &p : ring)
            c = c + p;
        c = c * (1.0 / static_cast<double>(ring.size()));
        std::vector<Vec2> out;
        for (const Vec2 &p : ring) {
            const double d = distance(p, c);
            out.push_back(d > by * 2 ? c + (p - c) * (1 - by / d) : p);
        }
        return out;
    }

    void buildAreas()
    {
        std::vector<Area> built;
        std::vector<Area> buildings;
        // 2 × 2 cell blocks: rows start at odd j0 from 1, and columns at even i0 from 0.
        for (int j0 = 1; j0 + 2 < kNj; j0 += 2)
            for (int i0 = 0; i0 + 2 < kNi; i0 += 2) {
                bool usable = true;
                bool inside = true;
                // Usable only if all nine nodes are alive and more than 165 m from the river axis;
                // inside only if all nine are inside the ring.
                for (int dj = 0; dj <= 2; ++dj)
                    for (int di = 0; di <= 2; ++di) {
                        const Fate f = fateOf(i0 + di, j0 + dj);
                        const Vec2 p = latticePos(i0 + di, j0 + dj);
                        usable = usable && (f == Fate::Alive);
                        inside = inside && ringMeasure(p) < 0;
                        usable = usable && std::abs(riverOffset(p)) > kRiverClearance + 40;
                    }
                if (!usable)
                    continue;
                // Eight vertices around the block with the corners at 0, 2, 4 and 6, which
                // addBuildings relies on.
                const std::vector<Vec2> ring{latticePos(i0, j0),         latticePos(i0 + 1, j0),
                                             latticePos(i0 + 2, j0),     latticePos(i0 + 2, j0 + 1),
                                             latticePos(i0 + 2, j0 + 2), latticePos(i0 + 1, j0 + 2),
                                             latticePos(i0, j0 + 2),     latticePos(i0, j0 + 1)};
                // Also tests the four chords from each vertex to the opposite one, so an avenue
                // through the block's interior rules it out.
                bool railway = false;
                for (std::size_t k = 0; k < ring.size(); ++k)
                    railway = railway || crossesRailway(ring[k], ring[(k + 1) % ring.size()]) ||
                        crossesAvenue(ring[k], ring[(k + 1) % ring.size()]) ||
                        crossesAvenue(ring[k], ring[(k + 4) % ring.size()]);
                if (railway)
                    continue;
                const Vec2 c = latticePos(i0 + 1, j0 + 1);
                const double railGap = std::abs(c.y - railY(c.x));
                int type;
                std::string name;
                // Industry applies to inside blocks within 700 m of the railway in x 8500–12800.
                // Dense centre blocks lie within 2600 m of the ring centre; every other block is
                // 0x02.
                if (inside && railGap < 700 && c.x > 8500 && c.x < 12800) {
                    type = 0x13;
                    name = "Промзона";
                } else if (inside && distance(c, m_ringCentre) < 2600) {
                    type = 0x01;
                } else {
                    type = 0x02;
                }
                // Blocks outside the ring take the nearest village's name.
                if (!inside)
                    name = villageName(c);
                built.push_back({type, name, shrink(ring, 28)});
                // Houses go on every centre block and on a quarter of the other inside 0x02
                // blocks.
                if (type == 0x01 || (type == 0x02 && inside && m_rng.chance(0.25)))
                    addBuildings(built.back().ring, buildings);
            }
        // Final area order: forests, river, parks, blocks, houses, lakes.
        for (Area &a : m_parkAreas)
            m_city.areas.push_back(std::move(a));
        for (Area &a : built)
            m_city.areas.push_back(std::move(a));
        for (Area &a : buildings)
            m_city.areas.push_back(std::move(a));
        static constexpr const char *kLakes[] = {"озеро Белое", "Чёрное озеро"};
        for (std::size_t k = 0; k < m_lakes.size(); ++k)
            m_city.areas.push_back({k == 0 ? 0x3c : 0x41, kLakes[k], lakeRing(m_lakes[k])});
    }

    // Houses along the four sides of a block of 2 x 2 cells, clear of the
    // corners and of the side's middle where an inner street comes in.
    void addBuildings(const std::vector<Vec2> &block, std::vector<Area> &out)
    {
        Vec2 c;
        for (const Vec2 &p : block)
            c = c + p;
        c = c * (1.0 / static_cast<double>(block.size()));
        for (std::size_t side = 0; side < 4; ++side) {
            // Sides join corner vertices 0→2, 2→4, 4→6 and 6→0.
            const Vec2 a = block[2 * side];
            const Vec2 b = block[(2 * side + 2) % block.size()];
            const double len = distance(a, b);
            if (len < 300)
                continue;
            const Vec2 u = (b - a) * (1.0 / len);
            Vec2 n{-u.y, u.x};
            // Flips the normal toward the block centre, so houses stand inside.
            if (dot(n, c - a) < 0)
                n = n * -1.0;
            // With a 500 m side, plots start at 50, 120, 300 and 370 m and are up to 50 m wide.
            // About 170–300 m stays free around the middle.
            for (double t : {0.1, 0.24, 0.6, 0.74}) {
                if (m_rng.chance(0.15))
                    continue; // an empty plot
                const double width = m_rng.uniform(30, 50);
                const double depth = m_rng.uniform(12, 20);
                // An 8 m setback from the street.
                const Vec2 p0 = a + u * (len * t) + n * 8.0;
                out.push_back({0x13, "", {p0, p0 + n * depth, p0 + u * width + n * depth, p0 + u * width}, 0});
            }
        }
    }

    std::string villageName(Vec2 c) const
    {
        static constexpr const char *kVillages[] = {"Малинники", "Кривское", "Белкино"};
        std::size_t best = 0;
        for (std::size_t k = 1; k < m_villages.size(); ++k)
            if (distance(c, m_villages[k]) < distance(c, m_villages[best]))
                best = k;
        return kVillages[best];
    }

    // ---- points of interest -------------------------------------------------------
    void findReachable()
    {
        // Undirected adjacency from consecutive way nodes.
        std::vector<std::vector<int>> adj(m_city.nodes.size());
        for (const Way &w : m_city.ways)
            for (std::size_t k = 1; k < w.nodes.size(); ++k) {
                adj[static_cast<std::size_t>(w.nodes[k - 1])].push_back(w.nodes[k]);
                adj[static_cast<std::size_t>(w.nodes[k])].push_back(w.nodes[k - 1]);
            }
        std::vector<int> comp(m_city.nodes.size(), -1);
        std::vector<int> sizes;
        // A stack-based search labels each component. Nodes with no edge, such as dead lattice
        // nodes, get none and stay unreachable.
        for (std::size_t s = 0; s < adj.size(); ++s) {
            if (comp[s] >= 0 || adj[s].empty())
                continue;
            const int c = static_cast<int>(sizes.size());
            sizes.push_back(0);
            std::vector<int> stack{static_cast<int>(s)};
            comp[s] = c;
            while (!stack.empty()) {
                const int n = stack.back();
                stack.pop_back();
                ++sizes.back();
                for (int m : adj[static_cast<std::size_t>(n)])
                    if (comp[static_cast<std::size_t>(m)] < 0) {
                        comp[static_cast<std::size_t>(m)] = c;
                        stack.push_back(m);
                    }
            }
        }
        const int biggest = static_cast<int>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
        m_reachable.assign(m_city.nodes.size(), false);
        m_mainNode.assign(m_city.nodes.size(), false);
        for (std::size_t n = 0; n < comp.size(); ++n)
            m_reachable[n] = comp[n] == biggest;
        for (const Way &w : m_city.ways)
            if (w.type >= road::kPrincipal && w.type <= road::kCollector)
                for (int n : w.nodes)
                    m_mainNode[static_cast<std::size_t>(n)] = true;
        // Motorway nodes are marked used, so no point is ever placed on them.
        for (const Way &w : m_city.ways)
            if (w.type == road::kMotorway)
                for (int n : w.nodes)
                    m_used.push_back(n); // no shop on the motorway itself
        m_usedFlag.assign(m_city.nodes.size(), false);
        for (int n : m_used)
            m_usedFlag[static_cast<std::size_t>(n)] = true;
    }

    // Nearest free reachable node to a point; main roads only when asked.
    int nearestNode(Vec2 target, bool mainOnly)
    {
        // A linear scan of every node, giving −1 when no node qualifies.
        int best = -1;
        double bestD = 1e18;
        for (std::size_t n = 0; n < m_city.nodes.size(); ++n) {
            if (!m_reachable[n] || m_usedFlag[n] || (mainOnly && !m_mainNode[n]))
                continue;
            const double d = distance(m_city.nodes[n], target);
            if (d < bestD) {
                bestD = d;
                best = static_cast<int>(n);
            }
        }
        return best;
    }

    int randomNode(bool mainOnly, bool insideRing)
    {
        // Up to 10000 random targets, each accepted only if a qualifying node lies within 300 m.
        // With insideRing, a target must lie at least 0.03 inside the ring.
        for (int attempt = 0; attempt < 10000; ++attempt) {
            const Vec2 target{m_rng.uniform(200, kWidth - 200), m_rng.uniform(200, kHeight - 200)};
            if (insideRing && ringMeasure(target) > -0.03)
                continue;
            const int n = nearestNode(target, mainOnly);
            if (n >= 0 && distance(m_city.nodes[static_cast<std::size_t>(n)], target) < 300)
                return n;
        }
        // Falls back to the free node nearest the ring centre, main or not.
        return nearestNode({m_ringCentre.x, m_ringCentre.y}, false);
    }

    int addPoi(int node, int type, std::string name, PoiRole role)
    {
        // A −1 node adds nothing. Otherwise the node is marked used, so no two points share one,
        // and the point is set 18 m off diagonally.
        if (node < 0)
            return -1;
        m_usedFlag[static_cast<std::size_t>(node)] = true;
        const Vec2 offset{m_rng.chance(0.5) ? 18.0 : -18.0, m_rng.chance(0.5) ? 18.0 : -18.0};
        m_city.pois.push_back(
            {type, std::move(name), m_city.nodes[static_cast<std::size_t>(node)] + offset, node, role});
        return static_cast<int>(m_city.pois.size()) - 1;
    }

    void placePois()
    {
        // Must run first: it builds the reachable, main and used flags that every pick below
        // reads.
        findReachable();
        const Vec2 industry{10600, railY(10600) - 350};
        m_city.depot[0] = addPoi(nearestNode(industry, false), 0x2f0b, "База «Доставка»", PoiRole::Depot);
        m_city.depot[1] =
            addPoi(nearestNode(m_ringCentre + Vec2{700, -900}, false), 0x2f0b, "Таксопарк", PoiRole::Depot);
        m_city.depot[2] = addPoi(nearestNode({12400, 1500}, false), 0x2f0b, "Автобаза спецтехники", PoiRole::Depot);
        addPoi(nearestNode({kWidth - 400, 500}, true), 0x640c, "Карьер «Песчаный»", PoiRole::Quarry);
        addPoi(nearestNode({500, 600}, true), 0x640c, "Полигон ТБО", PoiRole::Landfill);
        addPoi(nearestNode({m_ringCentre.x + 300, railY(m_ringCentre.x + 300) - 150}, false), 0x2f08, "Вокзал",
               PoiRole::Other);

        static constexpr const char *kFuel[] = {"АЗС «Лукойл»", "АЗС «Роснефть»", "АЗС «Газпромнефть»", "АЗС «ТНК»",
                                                "АЗС «Shell»"};
        // Fourteen fuel stations on main roads, the first ten inside the ring. The five brands
        // cycle, numbered 1–14.
        for (int k = 0; k < 14; ++k)
            addPoi(randomNode(true, k < 10), 0x2f01, std::string(kFuel[k % 5]) + " №" + std::to_string(k + 1),
                   PoiRole::Fuel);
        for (int k = 0; k < 6; ++k)
            addPoi(randomNode(false, true), 0x6402, "Стройплощадка №" + std::to_string(k + 1), PoiRole::Site);

        static constexpr int kShopTypes[] = {0x2e02, 0x2e02, 0x2e02, 0x2e06, 0x2e05, 0x2e03, 0x2e07,
                                             0x2e08, 0x2e09, 0x2e0a, 0x2e02, 0x2e06, 0x2e04, 0x2e01};
        int perType[16] = {};
        // perType is indexed by type − 0x2e00, so perType[1] counts 0x2e01. That type comes up at
        // k = 13, 27, … 125, nine times; the eight repeats are skipped, leaving 122 shops.
        for (int k = 0; k < 130; ++k) {
            const int type = kShopTypes[k % 14];
            if (type == 0x2e01 && perType[1] > 0)
                continue; // one department store
            addPoi(randomNode(false, true), type, shopName(type, perType[type - 0x2e00]++), PoiRole::Shop);
        }
        // Forty food places, every third of type 0x2a0e, the first 34 inside the ring.
        for (int k = 0; k < 40; ++k)
            addPoi(randomNode(false, k < 34), k % 3 == 0 ? 0x2a0e : 0x2a00, cafeName(k), PoiRole::Food);

        struct Plain {
            int type;
            const char *prefix;
            int count;
            bool numbered;
            PoiRole role;
        };
        static constexpr Plain kPlain[] = {
            {0x2c05, "Школа №", 14, true, PoiRole::Other},
            {0x3002, "Городская больница №", 2, true, PoiRole::Other},
            {0x3002, "Поликлиника №", 3, true, PoiRole::Other},
            {0x3001, "Отдел милиции №", 3, true, PoiRole::Other},
            {0x3008, "Пожарная часть №", 2, true, PoiRole::Other},
            {0x2f05, "Почта, отделение ", 6, true, PoiRole::Other},
            {0x2f06, "Сбербанк", 8, false, PoiRole::Other},
            {0x2f06, "ВТБ", 4, false, PoiRole::Other},
            {0x2b01, "Гостиница «Заречье»", 2, false, PoiRole::Other},
            {0x2b01, "Гостиница «Турист»", 2, false, PoiRole::Other},
            {0x2c0b, "Храм", 3, false, PoiRole::Other},
            {0x2f03, "Автосервис", 10, false, PoiRole::Service},
            {0x2f0b, "Автостоянка", 10, false, PoiRole::Parking},
            {0x2c04, "Дом культуры", 2, false, PoiRole::Other},
            {0x2d05, "Стадион «Труд»", 1, false, PoiRole::Other},
        };
        // 72 points in all. Numbered names count from 1 within each entry.
        for (const Plain &p : kPlain)
            for (int k = 0; k < p.count; ++k)
                addPoi(randomNode(false, true), p.type, p.numbered ? p.prefix + std::to_string(k + 1) : p.prefix,
                       p.role);
        // Bus stops on main roads, named after the road.
        std::map<int, std::string> roadOfNode;
        // emplace keeps the first main way's name for a node shared by several.
        for (const Way &w : m_city.ways)
            if (w.type >= road::kPrincipal && w.type <= road::kCollector)
                for (int n : w.nodes)
                    roadOfNode.emplace(n, w.name);
        // Thirty stops. A node missing from the map, such as a non-main fallback node, gets the
        // name «Центр».
        for (int k = 0; k < 30; ++k) {
            const int n = randomNode(true, true);
            const auto it = roadOfNode.find(n);
            addPoi(n, 0x2f08, "Остановка «" + (it != roadOfNode.end() ? it->second : std::string("Центр")) + "»",
                   PoiRole::Other);
        }
    }

    // Draws made in a fixed order by every step, so the sequence of build steps shapes the result.
    Rng m_rng;
    City m_city;
    double m_phase[9] = {};
    Vec2 m_ringCentre;
    double m_ringA = 0, m_ringB = 0;
    // Fates indexed by lattice id only, kNi × kNj entries.
    std::vector<Fate> m_fate;
    std::vector<Lake> m_lakes;
    std::vector<std::pair<int, int>> m_lakeCells;
    // Lake candidate cells left unused, consumed by placeParks.
    std::vector<std::pair<int, int>> m_freeCells;
    std::vector<Area> m_parkAreas;
    std::vector<Vec2> m_villages;
    std::vector<Vec2> m_riverAxis;
    std::vector<Vec2> m_rail;
    std::vector<Vec2> m_avenue;
    int m_streetCounter = 0;
    int m_laneCounter = 0;
    std::vector<bool> m_reachable;
    std::vector<bool> m_mainNode;
    // Nodes barred from points: the motorway nodes. m_usedFlag also gains each node a point takes.
    std::vector<int> m_used;
    std::vector<bool> m_usedFlag;
};

} // namespace

// Each call builds a fresh Builder, so no state carries over between calls.
City generateCity(std::uint64_t seed)
{
    return Builder(seed).build();
}

} // namespace demo
