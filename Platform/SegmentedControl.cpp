/*
 * Builds a row of checkable push buttons, one per title, and keeps their checked states matching
 * one selected index (or none). Clicks and setSelectedSegmentIndex() both set m_selected and then
 * call sync(), but only clicks emit valueChanged. Setting titles rebuilds every button.
 */
#include "SegmentedControl.h"

#include <QHBoxLayout>

SegmentedControl::SegmentedControl(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The segment in force must be plain to see, in any widget style.
    setStyleSheet(QStringLiteral(
        "QPushButton { padding: 4px 6px; border: 1px solid #8a8a8a; background: #f4f4f4; }"
        "QPushButton:checked { background: #2f6fd6; color: white; font-weight: bold;"
        " border-color: #1f4fa6; }"));
}

QStringList SegmentedControl::titles() const
{
    QStringList out;
    for (const QPushButton* b : m_buttons)
        out << b->text();
    return out;
}

void SegmentedControl::setTitles(const QStringList& titles)
{
    // Old buttons are deleted and rebuilt. The selection is kept only while it is still in range:
    // index 3 with two new titles becomes -1.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], this);
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("segment%1").arg(i));
        layout()->addWidget(button);
        // Each handler captures its own index. A click on the selected segment unchecks its
        // button, and sync() checks it again, so it stays selected and still emits.
        connect(button, &QPushButton::clicked, this, [this, i] {
            m_selected = i;
            sync();
            emit valueChanged(i);
        });
        m_buttons.append(button);
    }
    if (m_selected >= m_buttons.size())
        m_selected = -1;
    sync();
}

QString SegmentedControl::titleForSegmentAtIndex(int index) const
{
    // value() gives null for an index outside the list, so any such index yields an empty title.
    const QPushButton* b = m_buttons.value(index);
    return b ? b->text() : QString();
}

void SegmentedControl::setSelectedSegmentIndex(int index)
{
    m_selected = index >= 0 && index < m_buttons.size() ? index : -1;
    sync();
}

void SegmentedControl::sync()
{
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(i == m_selected);
}
