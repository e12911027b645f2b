// Position fixes and the listening range chosen with the slider.
#include "ImageView.h"
#include "QuindleViewController.h"
#include "RangeMapping.h"
#include "Slider.h"
#include "Switch.h"

#include <QLabel>
#include <QPushButton>

// Each fix turns the GPS switch and its on icon on. Talk is enabled only while connected and
// holding a user id.
void QuindleViewController::gotPosition(double newLatitude, double newLongitude)
{
    latitude = newLatitude;
    longitude = newLongitude;
    m_liveFix = true;
    switchGPS->setOn(true);
    gpsOn->setVisible(true);
    gpsOff->setVisible(false);
    buttonTalk->setEnabled(switchConnected->isOn() && !USER_ID.isEmpty());
}

double QuindleViewController::calculateRange(double position) const
{
    return ::calculateRange(position);
}

void QuindleViewController::radiusValueChanged(QObject*)
{
    // Traced: the slider's value is mapped through calculateRange, then formatted by
    // rangeLabelText.
    labelRange->setText(rangeLabelText(calculateRange(double(slider->floatValue()))));
}
