/*
 * Turns MessageDialog requests into QMessageBox instances. setUp copies the title, plain text,
 * icon, direction and buttons from a request. present runs a box modally on the stack and maps the
 * clicked standard button back to a MessageDialog button. open shows a heap-allocated box without
 * blocking and returns a Notice that can change its text or close it.
 */
#include "ui/MessageBoxPresenter.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {

// The single table is used both to add buttons and to map the answer back; a requested button not
// listed here is never added.
const std::pair<MessageDialog::Button, QMessageBox::StandardButton> kButtons[] = {
    { MessageDialog::Ok, QMessageBox::Ok },
    { MessageDialog::Cancel, QMessageBox::Cancel },
    { MessageDialog::Yes, QMessageBox::Yes },
    { MessageDialog::No, QMessageBox::No },
};

void setUp(QMessageBox& box, const MessageDialog::Request& request)
{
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
    // Buttons are added in table order, and the default is set only if it is one of the requested
    // buttons.
    for (const auto& [ours, theirs] : kButtons)
        if (request.buttons & ours) {
            box.addButton(theirs);
            if (ours == request.defaultButton)
                box.setDefaultButton(theirs);
        }
}

class OpenBox : public MessageDialog::Notice
{
public:
    explicit OpenBox(QMessageBox* box)
        : m_box(box)
    { }
    // The QPointer becomes null once the box deletes itself on close, so a Notice kept after that
    // does nothing.
    bool isOpen() const override { return m_box && m_box->isVisible(); }
    void setText(const QString& text) override
    {
        if (m_box)
            m_box->setText(text);
    }
    void close() override
    {
        if (m_box)
            m_box->close();
    }

private:
    QPointer<QMessageBox> m_box;
};

} // namespace

MessageDialog::Button MessageBoxPresenter::present(const MessageDialog::Request& request)
{
    QMessageBox box(qobject_cast<QWidget*>(request.owner));
    setUp(box, request);
    const int answer = box.exec();
    for (const auto& [ours, theirs] : kButtons)
        if (answer == theirs)
            return ours;
    // An answer that matches no table entry falls back to the request's default button.
    return request.defaultButton;
}

std::shared_ptr<MessageDialog::Notice>
MessageBoxPresenter::open(const MessageDialog::Request& request)
{
    auto* box = new QMessageBox(qobject_cast<QWidget*>(request.owner));
    box->setAttribute(Qt::WA_DeleteOnClose);
    setUp(*box, request);
    box->open();
    // The caller's Notice holds only a guarded pointer; the box is owned by its parent widget and
    // by its delete-on-close attribute.
    return std::make_shared<OpenBox>(box);
}
