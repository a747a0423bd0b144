/*
 * Runs the administrative subcommands. Each one takes the arguments after its command word,
 * registers its options on a QCommandLineParser and reads them. It then opens a Store and returns
 * 0 on success, 1 when the store or an operation fails, and 2 on a usage error. parse adds the
 * shared --database option and reports parse errors together with kUsage. openStore turns that
 * option into a path with databasePath, refuses to create a missing file for listing commands,
 * prepares the folder and sets a short busy timeout. runCopy parses its own two options and opens
 * a read-only source next to a writable target. Every text column printed from the store goes
 * through tableField.
 */
#include "cli/commands.h"

#include "cli/paths.h"
#include "cli/table_text.h"
#include "core/importer.h"
#include "core/store.h"
#include "core/store_copy.h"
#include "core/store_location.h"
#include "core/text_numbers.h"
#include "core/thresholds.h"
#include "intake/intake_parameters.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace kestrava {

// Printed after every usage error and, through main, for help. The options it lists are the ones
// the run functions below and the server path in main register.
const char *const kUsage =
    "Usage:\n"
    "  kestrava [--database PATH] [--seed DIR] [--osmand ADDR:PORT]... [--nmea-tcp ADDR:PORT]... [--intake-rate N]\n"
    "      Serve the automation interface org.polytrace.Kestrava on the session bus.\n"
    "      --osmand and --nmea-tcp take live positions (OsmAnd over HTTP, NMEA over TCP)\n"
    "      on exactly the addresses given, e.g. 127.0.0.1:5055 and 127.0.0.1:5005;\n"
    "      --intake-rate N limits each device to N positions a second (default 10, 0: none).\n"
    "      A new database is first filled from the seed folder when it exists.\n"
    "  kestrava import [--database PATH] --device N [--strict] FILE...\n"
    "      Import GPS logs (GPX 1.0/1.1, NMEA 0183 RMC/GGA, telemetry CSV) into vehicle N.\n"
    "      Bad lines are skipped and listed; --strict fails the file on any bad line.\n"
    "      Each file is imported in one transaction: all of it or nothing.\n"
    "  kestrava group add [--database PATH] --file-id KEY --name NAME [--address TEXT] [--contacts TEXT]\n"
    "  kestrava group list [--database PATH]\n"
    "  kestrava vehicle add [--database PATH] --device N --group KEY [--model TEXT] [--number TEXT]\n"
    "      [--route TEXT] [--drivers TEXT] [--alias TEXT] [--phone TEXT] [--checkpoints TEXT]\n"
    "      [--tracker-id TEXT]   the id a phone or tracker sends live positions under\n"
    "  kestrava vehicle list [--database PATH]\n"
    "  kestrava parameters [--database PATH] [list | set NAME VALUE]\n"
    "      Show or change the detection thresholds.\n"
    "  kestrava copy --from STORE --to STORE\n"
    "      Copy every group, vehicle, position and parameter into another store, in one\n"
    "      transaction; what the target has already is kept, never doubled.\n"
    "\n"
    "Database: --database PATH, else $KESTRAVA_DATABASE, else <XDG data>/kestrava/kestrava.sqlite.\n"
    "  PATH is an SQLite file, or a postgresql:// (postgres://) URI that libpq reads as it stands:\n"
    "  keep passwords in ~/.pgpass or a service file, never on the command line.\n"
    "Exit status: 0 success, 1 failure (a file not imported, a busy or missing database), 2 usage error.\n"
    "Seed folder: --seed DIR, else $KESTRAVA_SEED, else <program directory>/demo-fleet.\n";

namespace {

// Counts UTF-8 bytes, not characters, so 64 two-byte characters already reach the 128 limit. The
// loop then rejects any control character or whitespace anywhere in the text.
bool validTrackerId(const QString &id)
{
    const QByteArray bytes = id.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 128)
        return false;
    for (const QChar c : id)
        if (c.category() == QChar::Other_Control || c.isSpace())
            return false;
    return true;
}

// Every parser built through here accepts --database, so all subcommands that use it take that
// option. A false return has already printed the error and the usage, and callers turn it into
// exit status 2.
bool parse(QCommandLineParser &parser, const QStringList &args, const char *what)
{
    parser.addOption({QStringLiteral("database"), QStringLiteral("database file"), QStringLiteral("PATH")});
    // QCommandLineParser expects the program name first.
    if (!parser.parse(QStringList{QStringLiteral("kestrava")} + args)) {
        std::fprintf(stderr, "kestrava %s: %s\n\n%s", what, qPrintable(parser.errorText()), kUsage);
        return false;
    }
    return true;
}

// How long a command waits for another writer before it fails: an import
// holds the database for its whole file, so waiting would only hide why.
constexpr int kCommandBusyTimeoutMs = 250;

// Tells openStore whether it may create a database that does not exist yet.
enum class Create { IfMissing, Never };

// Listing commands never create a database; the others create it (0600),
// and its folder only at the default location.
std::unique_ptr<Store> openStore(QCommandLineParser &parser, Create create = Create::IfMissing)
{
    const QString option = parser.value(QStringLiteral("database"));
    const QString path = databasePath(option);
    QString error;
    // A PostgreSQL location is not a file, so only SQLite paths get the existence check. A missing
    // file under Never is reported instead of being created empty.
    if (create == Create::Never && !isPostgresLocation(path) && !QFileInfo::exists(path)) {
        std::fprintf(stderr, "kestrava: no database %s (it is created by the server or by 'group add')\n",
                     qPrintable(path));
        return nullptr;
    }
    std::unique_ptr<Store> store;
    // The folder is prepared before the open so a new SQLite file has somewhere to go. Thanks to
    // the short-circuit, a folder failure skips the open, and either failure prints the same error
    // text.
    if (!prepareDatabaseFolder(option, path, &error) || !(store = Store::open(path, Store::Mode::ReadWrite, &error))) {
        std::fprintf(stderr, "kestrava: %s\n", qPrintable(error));
        return nullptr;
    }
    store->setBusyTimeout(kCommandBusyTimeoutMs);
    return store;
}

// The text is converted to Latin-1 bytes for parseInt. A parsed value of 0 or below is rejected,
// so "0" and "-3" both fail.
bool parseDevice(const QString &text, int *device)
{
    const QByteArray latin = text.toLatin1();
    return parseInt(std::string_view(latin.constData(), static_cast<std::size_t>(latin.size())), device) && *device > 0;
}

// Each name is also used as its own description, and each option takes a TEXT value.
void addTextOptions(QCommandLineParser &parser, const QStringList &names)
{
    for (const QString &n : names)
        parser.addOption({n, n, QStringLiteral("TEXT")});
}

} // namespace

// A fatal failure in one file sets exit status 1 but does not stop the loop, so the remaining
// files are still imported. Usage errors return 2 before any store is opened.
int runImport(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("device"), QStringLiteral("device number"), QStringLiteral("N")});
    parser.addOption({QStringLiteral("strict"), QStringLiteral("fail on any bad line")});
    if (!parse(parser, args, "import"))
        return 2;
    int device = 0;
    // The device must be a positive integer, and at least one positional FILE is needed.
    if (!parseDevice(parser.value(QStringLiteral("device")), &device) || parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kestrava import: needs --device N (N > 0) and at least one FILE\n");
        return 2;
    }
    std::unique_ptr<Store> store;
    if (!(store = openStore(parser)))
        return 1;
    ImportOptions options;
    options.strict = parser.isSet(QStringLiteral("strict"));
    int rc = 0;
    for (const QString &file : parser.positionalArguments()) {
        const ImportReport r = importLog(*store, device, file, options);
        for (const QString &m : r.badLineMessages)
            std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(m));
        // badLineMessages may hold fewer entries than badLines counts. When it does, one extra
        // line gives the full count.
        if (r.badLines > r.badLineMessages.size())
            std::fprintf(stderr, "%s: ... %lld bad lines in all\n", qPrintable(file),
                         static_cast<long long>(r.badLines));
        // A fatal error means none of that file was kept. The message says so, and the loop moves
        // on to the next file.
        if (!r.fatal.isEmpty()) {
            std::fprintf(stderr, "%s: import failed, nothing imported: %s\n", qPrintable(file), qPrintable(r.fatal));
            rc = 1;
            continue;
        }
        // "Stored" is added plus replaced. For example, 10 new and 2 replaced prints 12 positions
        // stored (10 new, 2 replaced).
        std::printf("%s: %s, %lld positions stored (%lld new, %lld replaced), %lld repeated times, %lld bad lines\n",
                    qPrintable(file), qPrintable(r.format), static_cast<long long>(r.added + r.replaced),
                    static_cast<long long>(r.added), static_cast<long long>(r.replaced),
                    static_cast<long long>(r.repeated), static_cast<long long>(r.badLines));
    }
    return rc;
}

// The first argument picks add or list, and only the rest goes to the parser. A bad option
// therefore exits 2 even before the subcommand word is checked. With no arguments, sub is empty
// and ends at the final usage error.
int runGroup(const QStringList &args)
{
    const QString sub = args.value(0);
    QCommandLineParser parser;
    addTextOptions(
        parser,
        {QStringLiteral("file-id"), QStringLiteral("name"), QStringLiteral("address"), QStringLiteral("contacts")});
    if (!parse(parser, args.mid(1), "group"))
        return 2;
    std::unique_ptr<Store> store;
    if (sub == QLatin1String("add")) {
        // Unset options read as empty strings, so address and contacts are empty when not given.
        // Only file-id and name are required.
        GroupRecord g{0, parser.value(QStringLiteral("file-id")), parser.value(QStringLiteral("name")),
                      parser.value(QStringLiteral("address")), parser.value(QStringLiteral("contacts"))};
        if (g.fileId.isEmpty() || g.name.isEmpty()) {
            std::fprintf(stderr, "kestrava group add: needs --file-id KEY and --name NAME\n");
            return 2;
        }
        if (!(store = openStore(parser)))
            return 1;
        QString error;
        if (!store->addGroup(g, &error)) {
            std::fprintf(stderr, "kestrava: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (sub == QLatin1String("list")) {
        if (!(store = openStore(parser, Create::Never)))
            return 1;
        // Groups are addressed by position, from 1 to groupCount. A position where groupAt yields
        // nothing is skipped. Each line is file id, name and vehicle count, separated by tabs.
        for (int i = 1; i <= store->groupCount(); ++i)
            if (const auto g = store->groupAt(i))
                std::printf("%s\t%s\t%d vehicles\n", tableField(g->fileId).constData(), tableField(g->name).constData(),
                            store->vehicleCount(g->id));
        return 0;
    }
    std::fprintf(stderr, "kestrava group: expected 'add' or 'list'\n\n%s", kUsage);
    return 2;
}

int runVehicle(const QStringList &args)
{
    const QString sub = args.value(0);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("device"), QStringLiteral("device number"), QStringLiteral("N")});
    addTextOptions(parser,
                   {QStringLiteral("group"), QStringLiteral("model"), QStringLiteral("number"), QStringLiteral("route"),
                    QStringLiteral("drivers"), QStringLiteral("alias"), QStringLiteral("phone"),
                    QStringLiteral("checkpoints"), QStringLiteral("tracker-id")});
    if (!parse(parser, args.mid(1), "vehicle"))
        return 2;
    std::unique_ptr<Store> store;
    if (sub == QLatin1String("add")) {
        int device = 0;
        if (!parseDevice(parser.value(QStringLiteral("device")), &device) ||
            parser.value(QStringLiteral("group")).isEmpty()) {
            std::fprintf(stderr, "kestrava vehicle add: needs --device N (N > 0) and --group KEY\n");
            return 2;
        }
        if (!(store = openStore(parser)))
            return 1;
        // The group is looked up by its file id key, and its numeric id then goes into the vehicle
        // record.
        const auto group = store->groupByFileId(parser.value(QStringLiteral("group")));
        if (!group) {
            std::fprintf(stderr, "kestrava: no group '%s'\n", qPrintable(parser.value(QStringLiteral("group"))));
            return 1;
        }
        VehicleRecord v{device,
                        group->id,
                        parser.value(QStringLiteral("model")),
                        parser.value(QStringLiteral("number")),
                        parser.value(QStringLiteral("route")),
                        parser.value(QStringLiteral("drivers")),
                        parser.value(QStringLiteral("alias")),
                        parser.value(QStringLiteral("phone")),
                        parser.value(QStringLiteral("checkpoints"))};
        const QString trackerId = parser.value(QStringLiteral("tracker-id"));
        // isSet tells an empty --tracker-id "" (set, and rejected with exit 2) apart from an
        // absent option (empty, and setTrackerId is skipped below). The store has already been
        // opened when this check runs.
        if (parser.isSet(QStringLiteral("tracker-id")) && !validTrackerId(trackerId)) {
            std::fprintf(stderr, "kestrava vehicle add: --tracker-id needs 1 to 128 bytes of printable text\n");
            return 2;
        }
        QString error;
        // The vehicle and its tracker id together, or neither.
        Store::Transaction transaction(*store);
        // commit is reached only when the transaction began and addVehicle succeeded. If a tracker
        // id was given, setTrackerId must also have succeeded.
        const bool ok = transaction.active() && store->addVehicle(v, &error) &&
            (trackerId.isEmpty() || store->setTrackerId(device, trackerId, &error)) && transaction.commit();
        if (!ok) {
            // error stays empty when the failure came from starting or committing the transaction,
            // since neither takes &error. The store's last error is printed instead.
            std::fprintf(stderr, "kestrava: %s\n", qPrintable(error.isEmpty() ? store->lastError() : error));
            return 1;
        }
        return 0;
    }
    if (sub == QLatin1String("list")) {
        if (!(store = openStore(parser, Create::Never)))
            return 1;
        // Vehicles are addressed by position within each group, from 1 to vehicleCount. A missing
        // group ends its inner loop through the g test in the condition.
        for (int i = 1; i <= store->groupCount(); ++i) {
            const auto g = store->groupAt(i);
            for (int k = 1; g && k <= store->vehicleCount(g->id); ++k)
                if (const auto v = store->vehicleAt(g->id, k))
                    std::printf("%d\t%s\t%s\t%s\n", v->device, tableField(g->fileId).constData(),
                                tableField(v->model).constData(), tableField(v->number).constData());
        }
        return 0;
    }
    std::fprintf(stderr, "kestrava vehicle: expected 'add' or 'list'\n\n%s", kUsage);
    return 2;
}

// This function does not go through parse, so --database is not accepted here. Both stores come
// only from --from and --to, and any positional argument is a usage error.
int runCopy(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("from"), QStringLiteral("source store"), QStringLiteral("STORE")});
    parser.addOption({QStringLiteral("to"), QStringLiteral("target store"), QStringLiteral("STORE")});
    if (!parser.parse(QStringList{QStringLiteral("kestrava")} + args)) {
        std::fprintf(stderr, "kestrava copy: %s\n\n%s", qPrintable(parser.errorText()), kUsage);
        return 2;
    }
    const QString from = parser.value(QStringLiteral("from"));
    const QString to = parser.value(QStringLiteral("to"));
    if (from.isEmpty() || to.isEmpty() || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kestrava copy: needs --from STORE and --to STORE\n");
        return 2;
    }
    // PostgreSQL URIs are compared as exact text. Files are compared by absolute path first, then
    // by canonical path when the source exists, which resolves symbolic links. A target that does
    // not exist has an empty canonical path and cannot match this way.
    auto same = [](const QString &a, const QString &b) {
        if (isPostgresLocation(a) || isPostgresLocation(b))
            return a == b;
        const QFileInfo fa(a), fb(b);
        return fa.absoluteFilePath() == fb.absoluteFilePath() ||
            (fa.exists() && fa.canonicalFilePath() == fb.canonicalFilePath());
    };
    if (same(from, to)) {
        std::fprintf(stderr, "kestrava copy: the source and the target are the same store\n");
        return 2;
    }
    // A missing SQLite source is exit status 1, not a usage error.
    if (!isPostgresLocation(from) && !QFileInfo::exists(from)) {
        std::fprintf(stderr, "kestrava: no database %s\n", qPrintable(from));
        return 1;
    }
    QString error;
    const auto source = Store::open(from, Store::Mode::ReadOnly, &error);
    std::unique_ptr<Store> target;
    // Passing the target as its own option means a missing target folder is reported as an error
    // and is never created, because only the default location is created.
    if (!source || !prepareDatabaseFolder(to, to, &error) ||
        !(target = Store::open(to, Store::Mode::ReadWrite, &error))) {
        std::fprintf(stderr, "kestrava: %s\n", qPrintable(error));
        return 1;
    }
    target->setBusyTimeout(kCommandBusyTimeoutMs);
    // Only the target gets the busy timeout, because it is the one opened for writing.
    const CopyReport r = copyStore(*source, *target);
    // A non-empty error means the copy left nothing in the target, as the message says. On success
    // the counts separate what was already there from what was added.
    if (!r.error.isEmpty()) {
        std::fprintf(stderr, "kestrava copy: nothing copied: %s\n", qPrintable(r.error));
        return 1;
    }
    std::printf("copied %s to %s: %d groups (%d already there), %d vehicles (%d already there), %d parameters, "
                "%lld positions (%lld new, %lld replaced)\n",
                qPrintable(shownLocation(from)), qPrintable(shownLocation(to)), r.groups, r.groupsKept, r.vehicles,
                r.vehiclesKept, r.parameters, static_cast<long long>(r.positions),
                static_cast<long long>(r.positionsAdded), static_cast<long long>(r.positionsReplaced));
    return 0;
}

// No arguments, or "list", lists the parameters without creating a database. Anything else opens
// the store with IfMissing, even when the command then turns out to be a usage error.
int runParameters(const QStringList &args)
{
    QCommandLineParser parser;
    if (!parse(parser, args, "parameters"))
        return 2;
    const QStringList pos = parser.positionalArguments();
    std::unique_ptr<Store> store;
    const bool listing = pos.isEmpty() || pos[0] == QLatin1String("list");
    if (!(store = openStore(parser, listing ? Create::Never : Create::IfMissing)))
        return 1;
    if (listing) {
        // Each threshold is read through the pointer-to-member in its info, t.*info.field, from
        // thresholdsFrom's result for the stored map. An intake parameter that is missing from the
        // store prints 0.
        const Thresholds t = thresholdsFrom(store->parameters());
        for (const auto &info : thresholdInfos())
            std::printf("%s = %g\t# %s\n", info.name, t.*info.field, info.description);
        const std::map<QString, double> stored = store->parameters();
        for (const auto &info : intakeParameterInfos()) {
            const auto it = stored.find(QLatin1String(info.name));
            std::printf("%s = %g\t# %s\n", info.name, it == stored.end() ? 0.0 : it->second, info.description);
        }
        return 0;
    }
    // Only the exact form "set NAME VALUE" is accepted. For example, "set x" with two words falls
    // through to the usage error.
    if (pos[0] == QLatin1String("set") && pos.size() == 3) {
        bool ok = false;
        const double value = pos[2].toDouble(&ok);
        if (!ok || !(isValidThresholdValue(pos[1], value) || isValidIntakeParameterValue(pos[1], value))) {
            std::fprintf(stderr, "kestrava parameters: unknown name or bad value (finite, >= 0; a port 0..65535)\n");
            return 2;
        }
        // A busy database gets its own message, because the short busy timeout makes this the
        // likely failure while an import is running.
        if (!store->setParameter(pos[1], value)) {
            std::fprintf(
                stderr, "kestrava: %s\n",
                qPrintable(
                    store->lastErrorIsBusy()
                        ? QStringLiteral("the database is busy: an import is writing to it (try again when it ends)")
                        : store->lastError()));
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "kestrava parameters: expected 'list' or 'set NAME VALUE'\n");
    return 2;
}

} // namespace kestrava
