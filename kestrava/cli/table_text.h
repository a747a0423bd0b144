// Text from the store as one field of the command line's tab-separated
// tables: always in double quotes, with tabs, line ends, other control bytes
// and invisible format characters (bidirectional overrides among them)
// written as escapes, so a name can neither break the table nor send
// commands to the terminal, nor show itself reversed.
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrava {

QByteArray tableField(const QString &text);

} // namespace kestrava
