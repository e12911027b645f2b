#pragma once

#include <QCheckBox>

// An on/off switch. A read-only switch only displays a state the application sets.
class Switch : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn WRITE setOn)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)
public:
    explicit Switch(QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    // Changes the state without sending the value-changed action, as a program change does.
    void setOn(bool on);

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

protected:
    bool hitButton(const QPoint& pos) const override;
    void nextCheckState() override;

signals:
    // Sent only when the user flips the switch.
    void valueChanged(bool on);

private:
    bool m_readOnly = false;
};
