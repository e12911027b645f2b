/*
 * Draws a spinner whose brightest spoke advances one of twelve positions every 80 ms while
 * animating. Each timer timeout advances m_step and repaints. startAnimating and stopAnimating
 * pair the timer with visibility, and the widget starts hidden.
 */
#include "FBActivityIndicator.h"

#include <QPainter>

FBActivityIndicator::FBActivityIndicator(QWidget* parent)
    : QWidget(parent)
{
    // Clicks pass through the spinner to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
    hide();
}

void FBActivityIndicator::startAnimating()
{
    m_timer.start();
    show();
}

void FBActivityIndicator::stopAnimating()
{
    m_timer.stop();
    hide();
}

void FBActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Sizes are taken from the shorter side so the spinner stays round in a non-square widget.
    const double side = std::min(width(), height());
    // A dark backdrop, so that the white spokes show over a blank page too.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), side / 5, side / 5);
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(Qt::white);
    pen.setWidthF(side / 10.0);
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < 12; ++i) {
        // The leading spoke is brightest; the others fade behind it.
        QColor color(Qt::white);
        // Example with m_step 3: spoke 3 gets alpha 0.25, spoke 4 about 0.32, and spoke 2 the full
        // 1.0.
        color.setAlphaF(0.25 + 0.75 * double((i - m_step + 12) % 12) / 11.0);
        pen.setColor(color);
        painter.setPen(pen);
        // Each spoke runs from 22% to 44% of the side, measured from the centre.
        painter.drawLine(QPointF(0, side * 0.22), QPointF(0, side * 0.44));
        // Twelve turns of 30 degrees bring the painter back to its starting angle.
        painter.rotate(30);
    }
}
