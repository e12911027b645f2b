// The user's choices and last position, kept in the profile's settings file.
#include "QuindleViewController.h"
#include "SegmentedControl.h"
#include "SettingsStore.h"
#include "Slider.h"
#include "Switch.h"
#include "UserDefaults.h"

#include <QLineEdit>

void QuindleViewController::saveSettings()
{
    StoredSettings s;
    s.latitude = latitude;
    s.longitude = longitude;
    s.range = slider->floatValue();
    s.channel = channel->selectedSegmentIndex();
    s.textChannel = textAnyChannel->text();
    s.languageFilterOn = switchLanguageFilter->isOn();
    saveStoredSettings(*m_defaults, s);
}

void QuindleViewController::loadSettings()
{
    const StoredSettings s = loadStoredSettings(*m_defaults);
    // A reconnect must not put the user back at a stored position once the receiver has
    // given a live one.
    if (!m_liveFix) {
        latitude = s.latitude;
        longitude = s.longitude;
    }
    slider->setFloatValue(double(s.range));
    radiusValueChanged(slider);
    channel->setSelectedSegmentIndex(
        channelIndexForSegmentCount(s.channel, channel->numberOfSegments()));
    channelChanged(channel);
    textAnyChannel->setText(s.textChannel);
    switchLanguageFilter->setOn(s.languageFilterOn);
}

void QuindleViewController::userChangedSetting()
{
    // Stored at once, so neither a reconnect (which reloads the settings) nor an abnormal end
    // takes the user's choice back; and told to the server at once, so that who hears the user
    // follows the choice without waiting for the next tick.
    saveSettings();
    settingsChanged(nullptr);
}
