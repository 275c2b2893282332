#pragma once

#include <QLineEdit>

// An edit that shows a help text inside itself while it is empty: bold, RGB 154, 154, 154,
// horizontally centred, 1 px below the top edge.
class TEditInsideHelp : public QLineEdit
{
public:
    explicit TEditInsideHelp(QWidget* parent = nullptr);

    const QString& HelpText() const { return m_helpText; }
    void SetHelpText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_helpText;
};
