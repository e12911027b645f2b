// The user's choices and last position, kept in the profile's settings file.
#include "QuindleViewController.h"
#include "SegmentedControl.h"
#include "Slider.h"
#include "Switch.h"
#include "UserDefaults.h"

#include <QLineEdit>

void QuindleViewController::saveSettings() {
    if (latitude != 0.0 && longitude != 0.0) {
        m_defaults->setDouble(latitude, QStringLiteral("latitude"));
        m_defaults->setDouble(longitude, QStringLiteral("longitude"));
    }
    m_defaults->setFloat(slider->floatValue(), QStringLiteral("range"));
    m_defaults->setInteger(channel->selectedSegmentIndex(), QStringLiteral("channel"));
    m_defaults->setString(textAnyChannel->text(), QStringLiteral("text_channel"));
    // Stored inverted: an absent key means the filter is on.
    m_defaults->setBool(!switchLanguageFilter->isOn(), QStringLiteral("language_filter"));
    m_defaults->synchronize();
}

void QuindleViewController::loadSettings() {
    latitude = m_defaults->doubleForKey(QStringLiteral("latitude"));
    longitude = m_defaults->doubleForKey(QStringLiteral("longitude"));
    slider->setFloatValue(double(m_defaults->floatForKey(QStringLiteral("range"))));
    radiusValueChanged(slider);
    channel->setSelectedSegmentIndex(int(m_defaults->integerForKey(QStringLiteral("channel"))));
    channelChanged(channel);
    textAnyChannel->setText(
        m_defaults->stringForKey(QStringLiteral("text_channel")).value_or(QString()));
    switchLanguageFilter->setOn(!m_defaults->boolForKey(QStringLiteral("language_filter")));
}
