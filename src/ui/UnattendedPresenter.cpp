/*
 * Answers each message request without a window: it counts the call, writes the text to the error
 * or execution log by kind, and returns the request's default button.
 */
#include "ui/UnattendedPresenter.h"

#include "db/Utils_All.h"

namespace {

QString buttonName(MessageDialog::Button button)
{
    switch (button) {
    case MessageDialog::Ok:
        return QStringLiteral("OK");
    case MessageDialog::Cancel:
        return QStringLiteral("Cancel");
    case MessageDialog::Yes:
        return QStringLiteral("Yes");
    case MessageDialog::No:
        return QStringLiteral("No");
    }
    // A value outside the four buttons gives an empty name.
    return QString();
}

} // namespace

MessageDialog::Button UnattendedPresenter::present(const MessageDialog::Request& request)
{
    ++m_count;
    QString text = request.text;
    // Any buttons other than a lone OK get the answer appended, e.g. " (answered Yes)".
    if (request.buttons != MessageDialog::Ok)
        text += QStringLiteral(" (answered %1)").arg(buttonName(request.defaultButton));
    const QString subject = QStringLiteral("Print Message");
    if (request.kind == MessageDialog::Kind::Error || request.kind == MessageDialog::Kind::Warning)
        WriteLogSyncErr(subject, text);
    else
        WriteLogSyncExec(subject, text);
    return request.defaultButton;
}
