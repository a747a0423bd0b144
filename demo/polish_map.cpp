#include "polish_map.h"

#include "cp1251.h"

#include <cstdio>
#include <string>
#include <vector>

namespace demo {

namespace {

// Bits per coordinate of levels 0..4; level 4 stays empty as the map's overview.
constexpr int kLevelBits[] = {24, 22, 20, 18, 16};
constexpr int kLevels = 5;
// Simplification tolerance per level in metres, about one unit of that level's grid.
constexpr double kTolerance[] = {0, 8, 30, 120};

class Writer {
public:
    Writer(const City &city, std::ostream &out)
        : m_city(city)
        , m_frame(city.lat0, city.lon0)
        , m_out(out)
    {
    }

    void line(const std::string &utf8) { m_out << utf8ToCp1251(utf8) << "\r\n"; }

    void header()
    {
        line("; Demo city for Polytrace, generated - do not edit");
        line("[IMG ID]");
        // The code page comes first so that readers decode every later line with it.
        line("CodePage=1251");
        line("LblCoding=9");
        line("ID=40100001");
        line("Name=" + m_city.name);
        line("Datum=W84");
        line("Elevation=M");
        line("Preprocess=F");
        line("TreSize=1000");
        line("TreMargin=0.000000");
        line("RgnLimit=1024");
        line("POIIndex=Y");
        line("Transparent=N");
        line("Copyright=Polytrace demo world");
        line("Levels=" + std::to_string(kLevels));
        for (int l = 0; l < kLevels; ++l)
            line("Level" + std::to_string(l) + "=" + std::to_string(kLevelBits[l]));
        for (int l = 0; l < kLevels; ++l)
            line("Zoom" + std::to_string(l) + "=" + std::to_string(l));
        line("[END-IMG ID]");
        line("");
    }

    std::string coords(const std::vector<Vec2> &pts) const
    {
        std::string s;
        char buf[64];
        for (std::size_t k = 0; k < pts.size(); ++k) {
            std::snprintf(buf, sizeof buf, "%s(%.6f,%.6f)", k ? "," : "", m_frame.lat(pts[k]), m_frame.lon(pts[k]));
            s += buf;
        }
        return s;
    }

    static std::string hex(int type)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%02x", type);
        return buf;
    }

    void poi(const Poi &p, int endLevel)
    {
        line("[POI]");
        line("Type=" + hex(p.type));
        if (!p.name.empty())
            line("Label=" + p.name);
        line("EndLevel=" + std::to_string(endLevel));
        line("Data0=" + coords({p.pos}));
        line("[END]");
        line("");
        ++m_stats.pois;
    }

    // Geometry for each level up to endLevel, coarser levels simplified; a
    // level whose simplified shape degenerates ends the object's range.
    void shape(const char *section, int type, const std::string &name, const std::vector<Vec2> &pts, int endLevel,
               bool closed)
    {
        const std::size_t minPoints = closed ? 3 : 2;
        std::vector<std::string> data;
        for (int l = 0; l <= endLevel; ++l) {
            std::vector<Vec2> s = pts;
            if (kTolerance[l] > 0) {
                if (closed) {
                    // Simplify the ring as an open line that returns to its start.
                    s.push_back(s.front());
                    s = simplify(s, kTolerance[l]);
                    s.pop_back();
                } else {
                    s = simplify(s, kTolerance[l]);
                }
            }
            if (s.size() < minPoints)
                break;
            data.push_back(coords(s));
        }
        if (data.empty())
            return;
        line(std::string("[") + section + "]");
        line("Type=" + hex(type));
        if (!name.empty())
            line("Label=" + name);
        line("EndLevel=" + std::to_string(data.size() - 1));
        for (std::size_t l = 0; l < data.size(); ++l)
            line("Data" + std::to_string(l) + "=" + data[l]);
        line("[END]");
        line("");
        if (closed)
            ++m_stats.polygons;
        else
            ++m_stats.polylines;
    }

    static int areaEndLevel(int type)
    {
        switch (type) {
        case 0x46:
        case 0x3c:
        case 0x50:
            return 3;
        case 0x01:
        case 0x13:
            return 2;
        default:
            return 1;
        }
    }

    static int roadEndLevel(int type)
    {
        switch (type) {
        case road::kMotorway:
        case road::kPrincipal:
            return 3;
        case road::kArterial:
        case road::kCollector:
            return 2;
        case road::kStreet:
            return 1;
        default:
            return 0;
        }
    }

    MapStats run()
    {
        header();
        for (const Area &a : m_city.areas)
            shape("POLYGON", a.type, a.name, a.ring, a.endLevel >= 0 ? a.endLevel : areaEndLevel(a.type), true);
        for (const Line &l : m_city.lines)
            shape("POLYLINE", l.type, l.name, l.pts, 2, false);
        for (const Way &w : m_city.ways) {
            std::vector<Vec2> pts;
            for (int n : w.nodes)
                pts.push_back(m_city.nodes[static_cast<std::size_t>(n)]);
            shape("POLYLINE", w.type, w.name, pts, roadEndLevel(w.type), false);
        }
        for (const Poi &p : m_city.pois)
            poi(p, p.role == PoiRole::Fuel || p.role == PoiRole::Depot ? 1 : 0);
        return m_stats;
    }

private:
    const City &m_city;
    LocalFrame m_frame;
    std::ostream &m_out;
    MapStats m_stats;
};

} // namespace

MapStats writePolishMap(const City &city, std::ostream &out)
{
    return Writer(city, out).run();
}

} // namespace demo
