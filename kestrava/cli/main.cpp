// kestrava: the fleet tracking server and its administrative commands.
#include "cli/commands.h"
#include "cli/paths.h"
#include "service/serve.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrava"));
    const QStringList args = QCoreApplication::arguments();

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
    if (!command.isEmpty() && !command.startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "kestrava: unknown command '%s'\n\n%s", qPrintable(command), kestrava::kUsage);
        return 2;
    }

    QCommandLineParser parser;
    QCommandLineOption database(QStringLiteral("database"), QStringLiteral("database file"), QStringLiteral("PATH"));
    QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("seed folder for a new database"),
                            QStringLiteral("DIR"));
    parser.addOptions({database, seed});
    if (!parser.parse(args) || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kestrava: %s\n\n%s", qPrintable(parser.errorText()), kestrava::kUsage);
        return 2;
    }
    kestrava::ServeOptions options;
    options.databasePath = kestrava::databasePath(parser.value(database));
    QString error;
    if (!kestrava::prepareDatabaseFolder(parser.value(database), options.databasePath, &error)) {
        std::fprintf(stderr, "kestrava: %s\n", qPrintable(error));
        return 1;
    }
    options.seedDir = kestrava::seedDir(parser.value(seed));
    return kestrava::serve(options);
}
