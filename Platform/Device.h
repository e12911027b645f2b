#pragma once

#include <QString>
#include <QStringList>

// Facts about this installation: its stable identifier and the user's languages.
namespace Device {

// A UUID created on first use and kept in idFile, so it stays the same across launches.
QString uniqueIdentifier(const QString& idFile);

// The user's preferred languages as short codes ("sv", "en"), most preferred first.
QStringList preferredLanguages();

// Keeps the screen from dimming while the application runs: on a desktop through the screen
// saver service of the session bus, where there is one; otherwise only the flag is kept.
// Turn it off again before the application object goes.
void setIdleTimerDisabled(bool disabled);
bool isIdleTimerDisabled();
// Whether the desktop took the request of setIdleTimerDisabled(true).
bool isScreenSaverInhibited();

} // namespace Device
