#include "importer.h"

#include "gpx_reader.h"
#include "nmea_reader.h"
#include "store.h"
#include "telemetry_csv.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace kestrava {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

LogFormat detectLogFormat(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray head = file.read(4096);
        if (head.startsWith("\xEF\xBB\xBF"))
            head.remove(0, 3);
        const QByteArray t = head.trimmed();
        if (t.startsWith('<') && head.contains("<gpx"))
            return LogFormat::Gpx;
        if (t.startsWith('$'))
            return LogFormat::Nmea;
        if (t.startsWith("time,") || t.startsWith("\"time\","))
            return LogFormat::Csv;
    }
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("gpx"))
        return LogFormat::Gpx;
    if (ext == QLatin1String("nmea") || ext == QLatin1String("nme") || ext == QLatin1String("log"))
        return LogFormat::Nmea;
    if (ext == QLatin1String("csv"))
        return LogFormat::Csv;
    return LogFormat::Unknown;
}

ImportReport importLogInTransaction(Store& store, int device, const QString& path, LogFormat format)
{
    ImportReport report;
    const PositionSink sink = [&](const Position& p) { return store.insertPosition(device, p); };
    if (format == LogFormat::Unknown) {
        report.fatal = QStringLiteral("%1: unknown log format (expected GPX, NMEA 0183 or telemetry CSV)").arg(path);
        return report;
    }
    {
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(QFile::encodeName(path).constData(), "rb"));
        if (!f) {
            report.fatal = QStringLiteral("%1: cannot open").arg(path);
            return report;
        }
        std::setvbuf(f.get(), nullptr, _IOFBF, 1 << 20);
        if (format == LogFormat::Gpx)
            readGpx(f.get(), sink, &report);
        else if (format == LogFormat::Nmea)
            readNmea(f.get(), sink, &report);
        else
            readTelemetryCsv(f.get(), sink, &report);
    }
    if (report.fatal.isEmpty() && report.imported > 0 && !store.notePositionsChanged(device))
        report.fatal = QStringLiteral("cannot store: %1").arg(store.lastError());
    return report;
}

ImportReport importLog(Store& store, int device, const QString& path, const ImportOptions& options)
{
    ImportReport report;
    if (!store.vehicleByDevice(device)) {
        report.fatal = QStringLiteral("no vehicle with device %1 (add it with 'kestrava vehicle add')").arg(device);
        return report;
    }
    const LogFormat format = detectLogFormat(path);
    if (!store.begin()) {
        report.fatal = QStringLiteral("cannot start a transaction: %1").arg(store.lastError());
        return report;
    }
    report = importLogInTransaction(store, device, path, format);
    if (report.fatal.isEmpty() && options.strict && report.badLines > 0)
        report.fatal = QStringLiteral("%1 bad lines (strict import)").arg(report.badLines);
    if (report.fatal.isEmpty() && report.imported == 0 && report.badLines > 0)
        report.fatal = QStringLiteral("no usable position");
    if (!report.fatal.isEmpty()) {
        store.rollback();
        report.imported = 0;
        return report;
    }
    if (!store.commit()) {
        report.fatal = QStringLiteral("cannot commit: %1").arg(store.lastError());
        store.rollback();
        report.imported = 0;
    }
    return report;
}

} // namespace kestrava
