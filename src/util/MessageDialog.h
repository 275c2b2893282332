#pragma once

#include <QString>

#include <memory>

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

// A box left on the screen while the program goes on; the one who opened it may change its text
// or close it (a condition that healed).
class Notice
{
public:
    virtual ~Notice() = default;
    virtual bool isOpen() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual void close() = 0;
};

class Presenter
{
public:
    virtual ~Presenter() = default;
    // Shows the request and returns the button the operator chose.
    virtual Button present(const Request& request) = 0;
    // Shows the request without waiting for the operator. Presenters that answer at once (the
    // unattended one, a test's) present it and return nothing open.
    virtual std::shared_ptr<Notice> open(const Request& request)
    {
        present(request);
        return nullptr;
    }
};

// Installs the presenter for the process (none: requests are written to stderr and answered with
// their default button). Returns the one it replaces.
Presenter* setPresenter(Presenter* presenter);
Presenter* presenter();

Button show(const Request& request);
// The request on the screen while the caller goes on; null when nothing stays open.
std::shared_ptr<Notice> open(const Request& request);

// Shorthands for the common boxes.
void showMessage(const QString& text, Kind kind = Kind::Information, QObject* owner = nullptr);
Button ask(const QString& text, int buttons, Button defaultButton, QObject* owner = nullptr);

} // namespace MessageDialog
