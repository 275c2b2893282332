#pragma once

#include "util/MessageDialog.h"

// Shows the program's messages as modal message boxes owned by their window: empty title,
// right-aligned text read from right to left.
class MessageBoxPresenter : public MessageDialog::Presenter
{
public:
    MessageDialog::Button present(const MessageDialog::Request& request) override;
    // A box modal to its window that does not wait: the caller's event loop goes on (the poll
    // keeps printing under it); the box deletes itself when it closes.
    std::shared_ptr<MessageDialog::Notice> open(const MessageDialog::Request& request) override;
};
