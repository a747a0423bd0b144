// kestrava: the fleet tracking server and its administrative commands.
#include "cli/commands.h"
#include "cli/paths.h"
#include "service/serve.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Dispatches on the second argument to one of the subcommands, passing it everything after the
// command word. Help prints the usage with status 0. Otherwise the process parses server options
// and runs the server.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrava"));
    const QStringList args = QCoreApplication::arguments();

    // args[0] is the program name, so a bare "kestrava" has an empty command and goes to the
    // server.
    const QString command = args.size() > 1 ? args[1] : QString();
    const QStringList rest = args.mid(2);
    if (command == QLatin1String("import"))
        return kestrava::runImport(rest);
    if (command == QLatin1String("group"))
        return kestrava::runGroup(rest);
    if (command == QLatin1String("vehicle"))
        return kestrava::runVehicle(rest);
    if (command == QLatin1String("parameters"))
        return kestrava::runParameters(rest);
    if (command == QLatin1String("copy"))
        return kestrava::runCopy(rest);
    if (command == QLatin1String("help") || command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(kestrava::kUsage, stdout);
        return 0;
    }
    // A first argument starting with '-' is taken as a server option and falls through. Any other
    // unknown word is a usage error.
    if (!command.isEmpty() && !command.startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "kestrava: unknown command '%s'\n\n%s", qPrintable(command), kestrava::kUsage);
        return 2;
    }

    QCommandLineParser parser;
    QCommandLineOption database(QStringLiteral("database"), QStringLiteral("database file"), QStringLiteral("PATH"));
    QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("seed folder for a new database"),
                            QStringLiteral("DIR"));
    QCommandLineOption osmand(QStringLiteral("osmand"), QStringLiteral("take OsmAnd positions over HTTP on ADDR:PORT"),
                              QStringLiteral("ADDR:PORT"));
    QCommandLineOption nmea(QStringLiteral("nmea-tcp"), QStringLiteral("take NMEA sentences over TCP on ADDR:PORT"),
                            QStringLiteral("ADDR:PORT"));
    QCommandLineOption rate(QStringLiteral("intake-rate"),
                            QStringLiteral("live positions a device may send per second (0: no limit)"),
                            QStringLiteral("N"));
    parser.addOptions({database, seed, osmand, nmea, rate});
    // Here the parser gets the full argument list, program name included. The server accepts no
    // positional arguments.
    if (!parser.parse(args) || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kestrava: %s\n\n%s", qPrintable(parser.errorText()), kestrava::kUsage);
        return 2;
    }
    kestrava::ServeOptions options;
    options.databasePath = kestrava::databasePath(parser.value(database));
    QString error;
    // The database folder is checked before serving, so a folder that is missing from an explicit
    // path gives exit status 1 at once.
    if (!kestrava::prepareDatabaseFolder(parser.value(database), options.databasePath, &error)) {
        std::fprintf(stderr, "kestrava: %s\n", qPrintable(error));
        return 1;
    }
    options.seedDir = kestrava::seedDir(parser.value(seed));
    if (parser.isSet(rate)) {
        bool ok = false;
        options.intake.ratePerDevice = parser.value(rate).toDouble(&ok);
        // !(x >= 0) also rejects NaN along with negative values. The cap of 1e6 bounds the rate
        // from above.
        if (!ok || !(options.intake.ratePerDevice >= 0) || options.intake.ratePerDevice > 1e6) {
            std::fprintf(stderr, "kestrava: --intake-rate needs a number of positions per second, 0 for no limit\n");
            return 2;
        }
    }
    // Each option is paired with the endpoint list it fills. Every repeat of the option is parsed,
    // and the first bad one ends the run with exit status 2 under the option's first name.
    for (const auto &[option, list] : {std::pair{&osmand, &options.intake.osmand}, {&nmea, &options.intake.nmea}}) {
        for (const QString &text : parser.values(*option)) {
            kestrava::Endpoint e;
            if (!kestrava::parseEndpoint(text, &e, &error)) {
                std::fprintf(stderr, "kestrava: --%s: %s\n", qPrintable(option->names().constFirst()),
                             qPrintable(error));
                return 2;
            }
            *list << e;
        }
    }
    // The server's return value becomes the process exit status.
    return kestrava::serve(options);
}
