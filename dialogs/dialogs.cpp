/*
 * Sends every dialog request through ask. ask first makes hidden characters in the caption and
 * text visible. It then hands the request to the installed responder, or, when none is set, to
 * askPerson, which shows a real modal Qt box or file dialog. The responder is one function-local
 * static shared by all callers. The wrapper functions build Requests and turn a Cancel answer into
 * an empty path.
 */
#include "dialogs/dialogs.h"

#include "dialogs/visible_text.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace Dialogs {
namespace {

Responder &currentResponder()
{
    // Created at first use; it stays empty until setDialogResponder installs a function.
    static Responder responder;
    return responder;
}

QWidget *dialogParent()
{
    // May be null when no window of the application is active, which leaves the box without a
    // parent.
    return QApplication::activeWindow();
}

// Texts may quote server data, file names and values from files: shown as
// plain text, so markup in them is never rendered.
QMessageBox::StandardButton showBox(QMessageBox::Icon icon, const Request &request,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, request.caption, request.text, buttons, dialogParent());
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

Reply askPerson(const Request &request)
{
    // answer defaults to Ok, so Error and Message boxes always answer Ok.
    Reply reply;
    switch (request.kind) {
    case Kind::Error:
        showBox(QMessageBox::Critical, request);
        break;
    case Kind::Message:
        showBox(QMessageBox::Information, request);
        break;
    case Kind::Question: {
        const auto button = showBox(QMessageBox::Question, request,
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        // Any button other than Yes or No, such as closing the box, counts as Cancel.
        reply.answer = button == QMessageBox::Yes ? Yes : button == QMessageBox::No ? No : Cancel;
        break;
    }
    case Kind::OpenFile: {
        QFileDialog dialog(dialogParent(), request.caption, request.directory);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);
        // Accepted with nothing selected also counts as a cancel.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            reply.text = dialog.selectedFiles().constFirst();
        } else {
            reply.answer = Cancel;
        }
        break;
    }
    case Kind::SaveFile: {
        QFileDialog dialog(dialogParent(), request.caption, request.directory);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A suggested name of track.csv gives the filter "CSV (*.csv)" and csv as the default
        // suffix.
        const QString suffix = QFileInfo(request.fileName).suffix();
        if (!suffix.isEmpty()) {
            dialog.setDefaultSuffix(suffix);
            dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(suffix.toUpper(), suffix));
        }
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            reply.text = dialog.selectedFiles().constFirst();
        else
            reply.answer = Cancel;
        break;
    }
    }
    return reply;
}

} // namespace

Responder setDialogResponder(Responder responder)
{
    // Moves the old responder out before installing the new one, and hands the old one back so a
    // caller can restore it.
    Responder previous = std::move(currentResponder());
    currentResponder() = std::move(responder);
    return previous;
}

Reply ask(const Request &request)
{
    // Boxes quote names from the server: what they hide is shown.
    Request shown = request;
    // The responder sees the same escaped strings a person would see; directory and fileName pass
    // through unchanged.
    shown.caption = VisibleText(request.caption);
    shown.text = VisibleText(request.text);
    // An empty std::function converts to false, and the real boxes are shown.
    if (const Responder &responder = currentResponder())
        return responder(shown);
    return askPerson(shown);
}

void showError(const QString &message)
{
    // The caption is always the application's name.
    ask({Kind::Error, QApplication::applicationName(), message, {}, {}});
}

void showMessage(const QString &caption, const QString &text)
{
    ask({Kind::Message, caption, text, {}, {}});
}

int askQuestion(const QString &caption, const QString &text)
{
    return ask({Kind::Question, caption, text, {}, {}}).answer;
}

QString chooseOpenFile(const QString &caption, const QString &directory, const QString &fileName)
{
    const Reply reply = ask({Kind::OpenFile, caption, {}, directory, fileName});
    // A cancelled dialog gives an empty QString.
    return reply.answer == Cancel ? QString() : reply.text;
}

QString chooseSaveFile(const QString &caption, const QString &fileName)
{
    // No initial directory is passed, so the dialog starts where Qt chooses.
    const Reply reply = ask({Kind::SaveFile, caption, {}, {}, fileName});
    return reply.answer == Cancel ? QString() : reply.text;
}

} // namespace Dialogs
