// Position fixes and the listening range chosen with the slider.
#include "ImageView.h"
#include "QuindleViewController.h"
#include "Slider.h"
#include "Switch.h"

#include <QLabel>
#include <QPushButton>

#include <cmath>

void QuindleViewController::gotPosition(double newLatitude, double newLongitude) {
    latitude = newLatitude;
    longitude = newLongitude;
    m_liveFix = true;
    switchGPS->setOn(true);
    gpsOn->setVisible(true);
    gpsOff->setVisible(false);
    buttonTalk->setEnabled(switchConnected->isOn() && !USER_ID.isEmpty());
}

double QuindleViewController::calculateRange(double position) const {
    if (!std::isfinite(position))
        position = 0.0;
    position = std::clamp(position, 0.0, 100.0);
    const int i = int(position);
    double r;
    if (i <= 10)
        r = 30 + 47 * i;
    else if (i <= 30)
        r = 500 + 125 * (i - 10);
    else if (i <= 50)
        r = 3000 + 2350 * (i - 30);
    else if (i <= 70)
        r = 50000 + 247500.0 * (i - 50);
    else if (i <= 90)
        r = 5000000 + 250000.0 * (i - 70);
    else if (i <= 95)
        r = 10000000 + 1822600.0 * (i - 90);
    else
        r = 19113000;
    if (r >= 19113000)
        return 24000000;
    for (double unit = 10, limit = 1000; limit <= 1e9; unit *= 10, limit *= 10) {
        if (r < limit)
            return std::round(r / unit) * unit;
    }
    return r;
}

void QuindleViewController::radiusValueChanged(QObject*) {
    const double w = calculateRange(double(slider->floatValue()));
    if (w >= 19113000)
        labelRange->setText(QStringLiteral("∞"));
    else if (w >= 1000)
        labelRange->setText(QString::number(w / 1000, 'f', 0) + QStringLiteral(" km"));
    else
        labelRange->setText(QString::number(w, 'f', 0) + QStringLiteral(" m"));
}
