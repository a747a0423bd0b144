#pragma once

#include <QByteArray>
#include <QStringList>

// One CSV record (RFC 4180) in UTF-8, ended by CRLF: a field holding a
// comma, a quote or a line break is quoted, a quote inside doubled.
QByteArray CsvRecord(const QStringList &fields);

// A text field that a spreadsheet would take for a formula (it starts with
// =, +, -, @, a tab or a carriage return) gets a leading apostrophe, so that
// names from outside cannot run formulas when the file is opened. Numbers
// and times are written by the program and need no such guard.
QString CsvText(const QString &text);
