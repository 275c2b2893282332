/*
 * Sends every message request to the process-wide presenter when one is installed. Without one,
 * show and open write the text to stderr; show then returns the request's default button and open
 * returns null. The shorthands only fill a Request and pass it to show.
 */
#include "util/MessageDialog.h"

#include <cstdio>

namespace MessageDialog {

namespace {
    // A plain pointer that setPresenter never deletes, so whoever installs a presenter must keep
    // it alive until it is replaced.
    Presenter* g_presenter = nullptr;
}

Presenter* setPresenter(Presenter* presenter)
{
    Presenter* previous = g_presenter;
    g_presenter = presenter;
    return previous;
}

Presenter* presenter()
{
    return g_presenter;
}

Button show(const Request& request)
{
    if (g_presenter)
        return g_presenter->present(request);
    std::fprintf(stderr, "%s\n", qUtf8Printable(request.text));
    return request.defaultButton;
}

std::shared_ptr<Notice> open(const Request& request)
{
    if (g_presenter)
        return g_presenter->open(request);
    std::fprintf(stderr, "%s\n", qUtf8Printable(request.text));
    return nullptr;
}

void showMessage(const QString& text, Kind kind, QObject* owner)
{
    Request request;
    request.kind = kind;
    request.text = text;
    request.owner = owner;
    show(request);
}

Button ask(const QString& text, int buttons, Button defaultButton, QObject* owner)
{
    Request request;
    request.kind = Kind::Confirmation;
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    request.owner = owner;
    return show(request);
}

} // namespace MessageDialog
