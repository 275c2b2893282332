#include "ui/MessageBoxPresenter.h"

#include <QMessageBox>
#include <QWidget>

MessageDialog::Button MessageBoxPresenter::present(const MessageDialog::Request& request)
{
    QMessageBox box(qobject_cast<QWidget*>(request.owner));
    box.setWindowTitle(request.title);
    box.setText(request.text);
    box.setTextFormat(Qt::PlainText);
    switch (request.kind) {
    case MessageDialog::Kind::Information:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageDialog::Kind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageDialog::Kind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageDialog::Kind::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    }
    if (request.rightToLeft)
        box.setLayoutDirection(Qt::RightToLeft);
    const std::pair<MessageDialog::Button, QMessageBox::StandardButton> map[] = {
        { MessageDialog::Ok, QMessageBox::Ok },
        { MessageDialog::Cancel, QMessageBox::Cancel },
        { MessageDialog::Yes, QMessageBox::Yes },
        { MessageDialog::No, QMessageBox::No },
    };
    for (const auto& [ours, theirs] : map)
        if (request.buttons & ours) {
            box.addButton(theirs);
            if (ours == request.defaultButton)
                box.setDefaultButton(theirs);
        }
    const int answer = box.exec();
    for (const auto& [ours, theirs] : map)
        if (answer == theirs)
            return ours;
    return request.defaultButton;
}
