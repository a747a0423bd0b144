#include "dialogs/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace Dialogs {
namespace {

Responder &currentResponder()
{
    static Responder responder;
    return responder;
}

QWidget *dialogParent()
{
    return QApplication::activeWindow();
}

Reply askPerson(const Request &request)
{
    Reply reply;
    switch (request.kind) {
    case Kind::Error:
        QMessageBox::critical(dialogParent(), request.caption, request.text);
        break;
    case Kind::Message:
        QMessageBox::information(dialogParent(), request.caption, request.text);
        break;
    case Kind::Question: {
        const auto button =
            QMessageBox::question(dialogParent(), request.caption, request.text,
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        reply.answer = button == QMessageBox::Yes ? Yes : button == QMessageBox::No ? No : Cancel;
        break;
    }
    case Kind::OpenFile: {
        QFileDialog dialog(dialogParent(), request.caption, request.directory);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);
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
    Responder previous = std::move(currentResponder());
    currentResponder() = std::move(responder);
    return previous;
}

Reply ask(const Request &request)
{
    if (const Responder &responder = currentResponder())
        return responder(request);
    return askPerson(request);
}

void showError(const QString &message)
{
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
    return reply.answer == Cancel ? QString() : reply.text;
}

QString chooseSaveFile(const QString &caption, const QString &fileName)
{
    const Reply reply = ask({Kind::SaveFile, caption, {}, {}, fileName});
    return reply.answer == Cancel ? QString() : reply.text;
}

} // namespace Dialogs
