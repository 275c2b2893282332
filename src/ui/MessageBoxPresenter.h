#pragma once

#include "util/MessageDialog.h"

// Shows the program's messages as modal message boxes owned by their window: empty title,
// right-aligned text read from right to left.
class MessageBoxPresenter : public MessageDialog::Presenter
{
public:
    MessageDialog::Button present(const MessageDialog::Request& request) override;
};
