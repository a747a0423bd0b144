/*
 * Turns a failed server read into a question for the user and acts on the answer. HrCheckText
 * builds the message, and HrCheck shows it and then either throws EOleException, returns, or traps
 * into a debugger it finds through the process status file.
 */
#include "server/hr_check.h"

#include "dialogs/dialogs.h"

#include <QFile>

#include <csignal>

EOleException::EOleException(const QString &message, int32_t code)
    : std::runtime_error(message.toStdString())
    , m_code(code)
{
}

QString HrCheckText(const QString &callText, int32_t code, const QString &message, const char *file, int line)
{
    const QString source = QString::fromUtf8(file);
    if (!message.isEmpty())
        return QStringLiteral("'%1': %2 @ %3/%4").arg(callText, message, source, QString::number(line));
    // All in one pass: a %N in the server's text stays as it is.
    return QStringLiteral("(%1) Error: %2 (%3) @ %4/%5")
        .arg(callText, QString::number(uint32_t(code), 16).toUpper(), QString::number(code), source,
             QString::number(line));
}

namespace {

bool debuggerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // On Linux, the TracerPid line of /proc/self/status holds the tracing process's pid; zero
    // means no debugger is attached.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toInt() != 0;
    }
    return false;
}

} // namespace

void HrCheck(const QString &callText, int32_t code, const QString &message, const char *file, int line)
{
    const QString text = HrCheckText(callText, code, message, file, line);
    const int answer = Dialogs::askQuestion(
        QStringLiteral("HRCHECK: "),
        text + QStringLiteral("\nPress [Y]es to terminate, [N]o to continue and [C]ancel to Debug"));
    if (answer == Dialogs::Yes)
        throw EOleException(text, code);
    // SIGTRAP's default action ends the process, so it is raised only when a tracer is present.
    if (answer == Dialogs::Cancel && debuggerAttached())
        std::raise(SIGTRAP);
}
