#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication &application, const QLocale &locale)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" is the catalogue of all of Qt's modules; "qtbase" alone where a
    // distribution ships no catalogue.
    for (const char *name : {"qt", "qtbase"}) {
        auto *translator = new QTranslator(&application);
        if (translator->load(locale, QLatin1String(name), QStringLiteral("_"), folder) &&
            application.installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}
