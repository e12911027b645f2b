#pragma once

#include <QString>
#include <QStringList>

// Facts about this installation: its stable identifier and the user's languages.
namespace Device {

// A UUID created on first use and kept in idFile, so it stays the same across launches.
QString uniqueIdentifier(const QString& idFile);

// The user's preferred languages as short codes ("sv", "en"), most preferred first.
QStringList preferredLanguages();

// Keeps the screen from dimming while the application runs (best effort on a desktop).
void setIdleTimerDisabled(bool disabled);
bool isIdleTimerDisabled();

} // namespace Device
