// Maps an attacker or a broken exporter could hand the engine, made on the
// spot: each costs a naive rasteriser memory or time by its length on screen,
// its crossings or its object count, never by the picture. Centred on
// (kHostileLon, kHostileLat); at 0.8 pixels per metre they fill 1920 × 1080.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>

#include <functional>
#include <vector>

namespace hostile {

inline constexpr double kLon = 37.0, kLat = 55.0;
inline constexpr double kLonSpan = 0.03, kLatSpan = 0.01; // about 1,900 × 1,100 m

inline QByteArray header()
{
    return "[IMG ID]\nID=1\nName=hostile\nCodePage=65001\nLevels=1\nLevel0=22\n[END-IMG ID]\n";
}

inline void appendPoint(QByteArray &out, double lon, double lat)
{
    if (!out.endsWith('='))
        out += ',';
    out += '(' + QByteArray::number(lat, 'f', 6) + ',' + QByteArray::number(lon, 'f', 6) + ')';
}

// One line running back and forth across the whole view `turns` times.
inline QByteArray zigzag(const char *type, int turns)
{
    QByteArray text = header() + "[POLYLINE]\nType=" + type + "\nData0=";
    for (int i = 0; i < turns; ++i) {
        const double lat = kLat - kLatSpan / 2 + kLatSpan * i / turns;
        appendPoint(text, kLon + (i % 2 ? kLonSpan : -kLonSpan) / 2, lat);
    }
    return text + "\n[END]\n";
}

// One area of `parts` parts of random vertices: every edge crosses most rows
// and thousands of other edges, and the parts are holes of each other.
inline QByteArray evenOddPolygon(int parts, int vertices)
{
    QRandomGenerator random(21);
    QByteArray text = header() + "[POLYGON]\nType=0x50\n";
    for (int p = 0; p < parts; ++p) {
        text += "Data0=";
        for (int i = 0; i < vertices; ++i)
            appendPoint(text, kLon + (random.generateDouble() - 0.5) * kLonSpan,
                        kLat + (random.generateDouble() - 0.5) * kLatSpan);
        text += '\n';
    }
    return text + "[END]\n";
}

// `count` roads a few pixels long scattered over the view.
inline QByteArray shortLines(int count)
{
    QRandomGenerator random(22);
    QByteArray text = header();
    text.reserve(count * 72);
    for (int i = 0; i < count; ++i) {
        const double lon = kLon + (random.generateDouble() - 0.5) * kLonSpan;
        const double lat = kLat + (random.generateDouble() - 0.5) * kLatSpan;
        text += "[POLYLINE]\nType=0x06\nData0=";
        appendPoint(text, lon, lat);
        appendPoint(text, lon + 0.00005, lat + 0.00003);
        text += "\n[END]\n";
    }
    return text;
}

// One road of `vertices` random vertices over the view.
inline QByteArray randomRoad(int vertices)
{
    QRandomGenerator random(23);
    QByteArray text = header() + "[POLYLINE]\nType=0x01\nData0=";
    for (int i = 0; i < vertices; ++i)
        appendPoint(text, kLon + (random.generateDouble() - 0.5) * kLonSpan,
                    kLat + (random.generateDouble() - 0.5) * kLatSpan);
    return text + "\n[END]\n";
}

struct Case {
    const char *name;
    std::function<QByteArray()> make;
};

// `scale` 1: sizes a test draws whole in about a second; the benchmark uses larger ones.
inline std::vector<Case> cases(int scale)
{
    return {
        {"zigzag railway", [=] { return zigzag("0x14", 4000 * scale); }},
        {"zigzag trail", [=] { return zigzag("0x16", 4000 * scale); }},
        {"solid road back and forth", [=] { return zigzag("0x01", 10000 * scale); }},
        {"even-odd polygon", [=] { return evenOddPolygon(10, 10000 * scale); }},
        {"1M short lines", [=] { return shortLines(1000000 * scale); }},
        {"random road", [=] { return randomRoad(20000 * scale); }},
    };
}

} // namespace hostile
