/*
 * Filters key events across the whole application, turning Space into push-to-talk and R into
 * replay for the controller's window. The controller is its parent; the constructor installs the
 * filter on the application, and the destructor removes it. eventFilter lets events pass untouched
 * when they come from another window, when a line edit has focus, or when they carry any modifier
 * other than the keypad one. Otherwise it drives talk, stop and replay on the controller just as
 * the buttons would.
 */
#include "TalkKeys.h"

#include "QuindleViewController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

TalkKeys::TalkKeys(QuindleViewController* controller)
    : QObject(controller)
    , m_controller(controller)
{
    qApp->installEventFilter(this);
}

TalkKeys::~TalkKeys()
{
    qApp->removeEventFilter(this);
}

bool TalkKeys::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only widgets inside the controller's own window are considered, and non-widget objects are
    // passed on.
    if (!widget || widget->window() != m_controller->window())
        return false;
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;

    QuindleViewController* c = m_controller;
    if (key->key() == Qt::Key_Space) {
        // Auto-repeats are swallowed only while this filter started the talk. After an ignored
        // press they pass on.
        if (key->isAutoRepeat())
            return m_spaceHeld;
        if (type == QEvent::KeyPress) {
            // The press is consumed even when it does not start a talk, so a focused button cannot
            // take it for a click.
            if (!c->buttonTalk->isEnabled() || c->talkButtonDown)
                return true;
            m_spaceHeld = true;
            c->buttonTalk->setDown(true);
            c->talk(c->buttonTalk);
        } else if (m_spaceHeld) {
            m_spaceHeld = false;
            c->buttonTalk->setDown(false);
            c->stop(c->buttonTalk);
        }
        return true;
    }
    if (key->key() == Qt::Key_R) {
        // Auto-repeats of R are consumed without replaying again.
        if (type == QEvent::KeyPress && !key->isAutoRepeat() && c->buttonReplay->isEnabled())
            c->replay(c->buttonReplay);
        return true;
    }
    return false;
}
