// Feeds a running Kestrava with the demo fleet as live trackers:
//
//   polytrace-demofeed [--fleet DIR] [--osmand ADDR:PORT] [--nmea-tcp ADDR:PORT]
//                      [--speed X] [--history-minutes N] [--duration S]
//
// Defaults: the demo-fleet folder beside the program, 127.0.0.1:5055 and
// 127.0.0.1:5005, speed 60, 120 minutes of history, run until stopped.
#include "live_feeder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

namespace {

bool port(const QString &text, quint16 *out)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (colon <= 0 || !ok || p > 65535 || QHostAddress(text.left(colon)) != QHostAddress::LocalHost)
        return false;
    *out = static_cast<quint16>(p);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption fleet(QStringLiteral("fleet"), QStringLiteral("demo-fleet folder"), QStringLiteral("DIR"),
                                   QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("demo-fleet")));
    const QCommandLineOption osmand(QStringLiteral("osmand"), QStringLiteral("OsmAnd listener (0 for none)"),
                                    QStringLiteral("127.0.0.1:PORT"), QStringLiteral("127.0.0.1:5055"));
    const QCommandLineOption nmea(QStringLiteral("nmea-tcp"), QStringLiteral("NMEA listener (0 for none)"),
                                  QStringLiteral("127.0.0.1:PORT"), QStringLiteral("127.0.0.1:5005"));
    const QCommandLineOption speed(QStringLiteral("speed"), QStringLiteral("replay speed while catching up"),
                                   QStringLiteral("X"), QStringLiteral("60"));
    const QCommandLineOption history(QStringLiteral("history-minutes"),
                                     QStringLiteral("how far back the replay starts"), QStringLiteral("N"),
                                     QStringLiteral("120"));
    const QCommandLineOption duration(QStringLiteral("duration"), QStringLiteral("stop after S seconds (0: never)"),
                                      QStringLiteral("S"), QStringLiteral("0"));
    // Each listener option takes either an address or the literal 0; the --fleet default is the
    // demo-fleet folder beside the executable.
    parser.addOptions({fleet, osmand, nmea, speed, history, duration});
    parser.process(app);

    demo::FeedOptions options;
    options.fleetDir = parser.value(fleet);
    options.speed = parser.value(speed).toDouble();
    options.historyMinutes = parser.value(history).toInt();
    // A value of 0 skips parsing, so it can never reach port() and be rejected there.
    if ((parser.value(osmand) != QLatin1String("0") && !port(parser.value(osmand), &options.osmandPort)) ||
        (parser.value(nmea) != QLatin1String("0") && !port(parser.value(nmea), &options.nmeaPort))) {
        std::fprintf(stderr, "polytrace-demofeed: listeners are given as 127.0.0.1:PORT (or 0 for none)\n");
        return 2;
    }
    // When a listener is switched off, port() never ran for it, so the field still holds the
    // FeedOptions default; it is zeroed here to mark it unused.
    if (parser.value(osmand) == QLatin1String("0"))
        options.osmandPort = 0;
    if (parser.value(nmea) == QLatin1String("0"))
        options.nmeaPort = 0;
    if (!(options.speed >= 1 && options.speed <= 10000) || options.historyMinutes < 0 ||
        (options.osmandPort == 0 && options.nmeaPort == 0)) {
        std::fprintf(stderr, "polytrace-demofeed: bad --speed, --history-minutes or no listener\n");
        // Exit code 2 marks bad command-line input; 1 is kept for a fleet folder that fails to
        // load.
        return 2;
    }
    demo::LiveFeeder feeder(options);
    QString error;
    if (!feeder.load(&error)) {
        std::fprintf(stderr, "polytrace-demofeed: %s\n", qPrintable(error));
        return 1;
    }
    // The vehicle count is printed after start(), so it reflects what load() read.
    feeder.start();
    std::fprintf(stderr, "polytrace-demofeed: %d vehicles, speed %g, from %d minutes ago\n", feeder.vehicles(),
                 options.speed, options.historyMinutes);
    QTimer progress;
    // Passing the feeder as context ties the lambda to the feeder's lifetime and thread; it prints
    // the running totals every ten seconds.
    QObject::connect(&progress, &QTimer::timeout, &feeder, [&feeder] {
        std::fprintf(stderr, "polytrace-demofeed: %lld positions sent, %lld answered 200 (OsmAnd)\n",
                     static_cast<long long>(feeder.sent()), static_cast<long long>(feeder.acknowledged()));
    });
    progress.start(10000);
    // With a positive --duration the event loop quits after that many seconds; 0 or a non-numeric
    // value leaves it running until the process is stopped.
    if (const int s = parser.value(duration).toInt(); s > 0)
        QTimer::singleShot(s * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
