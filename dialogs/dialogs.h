#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Every modal box and dialog of the program goes through here, so that a test
// can answer them without a person (setDialogResponder).
namespace Dialogs {

enum class Kind {
    Error, // the standard error box: OK only
    Message, // an information box: OK only
    Question, // Yes / No / Cancel
    OpenFile, // file dialog; the answer's text is the chosen path
    SaveFile, // file dialog for a new or replaced file; likewise
};

enum Answer { Ok = 1, Yes = 2, No = 3, Cancel = 4 };

struct Request {
    Kind kind = Kind::Error;
    QString caption;
    QString text;
    QString directory; // OpenFile: initial directory
    QString fileName; // OpenFile: initial file name
};

struct Reply {
    int answer = Ok;
    QString text; // OpenFile: the chosen path (empty: cancelled)
};

using Responder = std::function<Reply(const Request &)>;

// Installs a responder that answers instead of a person; an empty one
// restores the real boxes. Returns the previous responder.
Responder setDialogResponder(Responder responder);

Reply ask(const Request &request);

// The application's standard error box, used for every exception that
// leaves a handler.
void showError(const QString &message);
void showMessage(const QString &caption, const QString &text);
int askQuestion(const QString &caption, const QString &text);
QString chooseOpenFile(const QString &caption, const QString &directory, const QString &fileName);
// fileName: the suggested name; its extension is added when the user gives none.
QString chooseSaveFile(const QString &caption, const QString &fileName);

} // namespace Dialogs
