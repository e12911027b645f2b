/*
 * A check box acting as a switch that reports only clicks as value changes and, when read-only,
 * ignores mouse, focus and toggling.
 */
#include "Switch.h"

Switch::Switch(QWidget* parent)
    : QCheckBox(parent)
{
    connect(this, &QCheckBox::clicked, this, [this](bool checked) { emit valueChanged(checked); });
}

void Switch::setOn(bool on)
{
    if (isChecked() != on)
        setChecked(on);
}

void Switch::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    setAttribute(Qt::WA_TransparentForMouseEvents, readOnly);
    // Without focus the keyboard cannot flip it either.
    setFocusPolicy(readOnly ? Qt::NoFocus : Qt::StrongFocus);
}

bool Switch::hitButton(const QPoint& pos) const
{
    return !m_readOnly && QCheckBox::hitButton(pos);
}

void Switch::nextCheckState()
{
    if (!m_readOnly)
        QCheckBox::nextCheckState();
}
