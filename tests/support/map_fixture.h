#pragma once

#include "app/kvpolygonform.h"
#include "tests/support/private_bus.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The window shown on a program folder of its own: links to the real
// engines, the demo map, and a tile engine set up for a loopback tile
// server; the vehicle list comes from a real tracking server on a private bus.
class MapFixture {
public:
    bool start();
    void stop();

    // Tile sources of the loopback server: good tiles, 403 for every tile,
    // and a server that never answers.
    static constexpr int GoodSource = 4;
    static constexpr int ForbiddenSource = 5;
    static constexpr int StalledSource = 7;
    // A server that refuses every connection (nothing listens on its port).
    static constexpr int RefusedSource = 8;

    // A fresh tile cache for the next window; writes a tile into the server's
    // tree (zoom as the program counts it).
    void writeTilnovaSettings();
    void serveTile(int zoom, int x, int y, QRgb colour);
    // Makes the server answer that tile with a fault instead ("403", "404",
    // "stall"; see tile_server.py); an empty fault takes it away again.
    void serveFault(int zoom, int x, int y, const QString &fault);
    // Requests the tile server has answered so far (its /stats count).
    long tileRequests() const;

    // A new window on the fixture's folder, shown, its show sequence done.
    std::unique_ptr<TKVPolygonForm> showWindow();
    template<typename Window>
    std::unique_ptr<Window> showWindowOf();

    QString programDir() const { return m_dir.path() + QLatin1Char('/'); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    bool waitShown(TKVPolygonForm *window);

    kestrava::test::PrivateBus m_bus;
    QTemporaryDir m_dir;
    QProcess m_tileServer;
    int m_port = 0;
    int m_refusedPort = 0;
    int m_cacheNumber = 0;
};

template<typename Window>
std::unique_ptr<Window> MapFixture::showWindowOf()
{
    TKVPolygonForm::ProgramDirOverride = programDir();
    QFile::remove(path(QStringLiteral("KVPolytrace.xml"))); // every test starts as a first run
    auto window = std::make_unique<Window>();
    KVPolygonForm = window.get();
    if (!waitShown(window.get()))
        return nullptr;
    return window;
}
