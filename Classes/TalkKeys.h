#pragma once

#include <QObject>

class QuindleViewController;

// Keys of the main window: holding Space talks exactly as holding the talk button does, R plays
// the last message again. Neither applies while a text field has the keyboard, where both are
// ordinary typing. Installed on the application, because a focused button would otherwise take
// Space for a click.
class TalkKeys : public QObject {
    Q_OBJECT
public:
    explicit TalkKeys(QuindleViewController* controller);
    ~TalkKeys() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuindleViewController* m_controller;
    bool m_spaceHeld = false;
};
