/*
 * Draws a ring of kDots dots whose brightest dot advances one place every kStepMs. The timer both
 * moves the step and asks for a repaint, and its active state is what isRunning reports, so
 * running and being visible are switched together.
 */
#include "ActivitySpinner.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr int kDots = 8;
constexpr int kStepMs = 100;
} // namespace

ActivitySpinner::ActivitySpinner(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(sizeHint());
    setToolTip(QStringLiteral("Network activity"));
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kDots;
        update();
    });
    // Kept in the layout while hidden, so the status row does not jump when it appears.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    setVisible(false);
}

void ActivitySpinner::setRunning(bool running)
{
    // Repeated calls with the same state leave the timer alone instead of restarting it.
    if (running == isRunning())
        return;
    if (running)
        m_timer.start();
    else
        m_timer.stop();
    setVisible(running);
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    // With the 18-pixel size, the ring's radius is 9 - 2.5 = 6.5, leaving room for the 2.2-pixel
    // dots inside the widget.
    const double radius = std::min(width(), height()) / 2.0 - 2.5;
    for (int i = 0; i < kDots; ++i) {
        // The dot at m_step leads; those behind it fade.
        const int age = (m_step - i + kDots) % kDots;
        QColor colour = dotColor();
        colour.setAlphaF(float(1.0 - age / double(kDots)));
        painter.setBrush(colour);
        const double angle = 2.0 * M_PI * i / kDots;
        painter.drawEllipse(centre + QPointF(radius * std::cos(angle), radius * std::sin(angle)),
                            2.2, 2.2);
    }
}
