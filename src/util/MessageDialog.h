#pragma once

#include <QString>

class QObject;

// The one way the program asks the operator something or tells him something. The window
// installs a presenter that shows real message boxes; tests install one that answers by script.
namespace MessageDialog {

enum class Kind { Information, Warning, Error, Confirmation };

enum Button { Ok = 0x1, Cancel = 0x2, Yes = 0x4, No = 0x8 };

struct Request
{
    Kind kind = Kind::Information;
    QString title; // the suite's boxes have an empty title
    QString text;
    int buttons = Ok;
    Button defaultButton = Ok;
    bool rightToLeft = true; // right-aligned text in right-to-left reading order
    QObject* owner = nullptr; // the window that owns the box, if any
};

class Presenter
{
public:
    virtual ~Presenter() = default;
    // Shows the request and returns the button the operator chose.
    virtual Button present(const Request& request) = 0;
};

// Installs the presenter for the process (none: requests are written to stderr and answered with
// their default button). Returns the one it replaces.
Presenter* setPresenter(Presenter* presenter);
Presenter* presenter();

Button show(const Request& request);

// Shorthands for the common boxes.
void showMessage(const QString& text, Kind kind = Kind::Information, QObject* owner = nullptr);
Button ask(const QString& text, int buttons, Button defaultButton, QObject* owner = nullptr);

} // namespace MessageDialog
