#pragma once

#include "util/MessageDialog.h"

// The presenter of a print server that runs with no one at the screen: it never opens a window.
// Errors and warnings go to the error log, other messages to the execution log, each as
// "Print Message" with the text; a question takes its default answer, which is logged with it.
class UnattendedPresenter : public MessageDialog::Presenter
{
public:
    MessageDialog::Button present(const MessageDialog::Request& request) override;

    int count() const { return m_count; }

private:
    int m_count = 0;
};
