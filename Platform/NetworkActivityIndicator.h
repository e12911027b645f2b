#pragma once

#include <QObject>

// The status-bar "network busy" flag: shown or hidden, not counted, so whichever request
// ends first hides it even while another is still running.
class NetworkActivityIndicator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible)
    {
        if (m_visible == visible)
            return;
        m_visible = visible;
        emit visibleChanged(visible);
    }

signals:
    void visibleChanged(bool visible);

private:
    bool m_visible = false;
};
