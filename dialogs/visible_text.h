// Text from outside (the tracking server, files) as it is shown: control
// characters and invisible format characters (bidirectional overrides and
// isolates, zero-width joiners) become visible escapes such as <U+202E>, so
// a name can neither reverse nor hide what is shown around it. Line ends and
// tabs stay.
#pragma once

#include <QString>

QString VisibleText(const QString &text);
