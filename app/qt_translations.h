#pragma once

#include <QLocale>

class QCoreApplication;

// Installs Qt's own translations (file dialogs, standard buttons, context
// menus) for the locale, so that they speak the language of the program's
// captions. Returns false when Qt has none for it; Qt's English stays then.
bool InstallQtTranslations(QCoreApplication &application, const QLocale &locale);
