/*
 * Resolves where the database and the seed folder are, and makes sure a SQLite database has a
 * folder to live in. For both paths a non-empty option wins, then a non-empty environment
 * variable, then a default, so an empty value counts as unset. Only the default database folder is
 * ever created, and PostgreSQL locations need no folder at all.
 */
#include "cli/paths.h"

#include "core/store_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kestrava {

QString databasePath(const QString &option)
{
    if (!option.isEmpty())
        return option;
    const QString env = qEnvironmentVariable("KESTRAVA_DATABASE");
    if (!env.isEmpty())
        return env;
    // AppDataLocation depends on the application name that main sets before any path is resolved.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("kestrava.sqlite"));
}

bool prepareDatabaseFolder(const QString &option, const QString &path, QString *error)
{
    if (isPostgresLocation(path))
        return true;
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    // A folder that came from the option or the environment must already exist. Only the default
    // one is created below.
    if (!option.isEmpty() || !qEnvironmentVariableIsEmpty("KESTRAVA_DATABASE")) {
        *error = QStringLiteral("folder %1 of the database does not exist").arg(folder);
        return false;
    }
    // The default folder, made private: only its owner may see where the fleet drove.
    const QString parent = QFileInfo(folder).absolutePath();
    // mkpath makes the parent folders with default permissions. The last folder is made with mkdir
    // at 0700, and EEXIST is not counted as a failure.
    if (!QDir().mkpath(parent) || (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)) {
        *error =
            QStringLiteral("cannot create folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

QString seedDir(const QString &option)
{
    if (!option.isEmpty())
        return option;
    const QString env = qEnvironmentVariable("KESTRAVA_SEED");
    if (!env.isEmpty())
        return env;
    // The default seed folder sits next to the executable, not in the working directory.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("demo-fleet"));
}

} // namespace kestrava
