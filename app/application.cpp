/*
 * Sets the application's name and Qt translations, and turns exceptions escaping event delivery
 * into an error box instead of ending the program.
 */
#include "app/application.h"

#include "app/qt_translations.h"
#include "dialogs/dialogs.h"

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Polytrace"));
    setOrganizationName(QStringLiteral("Polytrace"));
    InstallQtTranslations(*this, QLocale::system());
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        Dialogs::showError(QString::fromUtf8(error.what()));
    } catch (...) {
        Dialogs::showError(QString());
    }
    // After an error the event counts as not handled.
    return false;
}
