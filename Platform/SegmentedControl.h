#pragma once

#include <QButtonGroup>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

// A row of exclusive segments that may also have no segment selected (index -1).
class SegmentedControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList titles READ titles WRITE setTitles)
public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    QStringList titles() const;
    void setTitles(const QStringList& titles);

    int numberOfSegments() const { return int(m_buttons.size()); }
    QString titleForSegmentAtIndex(int index) const;
    int selectedSegmentIndex() const { return m_selected; }
    // Program changes send no action; an index outside the segments selects none.
    void setSelectedSegmentIndex(int index);
    QPushButton* segmentButton(int index) const { return m_buttons.value(index); }

signals:
    // The user picked a segment.
    void valueChanged(int index);

private:
    void sync();

    QList<QPushButton*> m_buttons;
    int m_selected = -1;
};
