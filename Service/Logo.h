#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The service's square logo beside wall posts and on its pages: a speech bubble with a sound
// wave on a rounded blue square, drawn from shapes so that no image file has to ship.
QByteArray logoGif();
inline constexpr int kLogoSize = 90;

// A GIF image (GIF89a, one frame, no transparency) of width x height palette indices, row by
// row. The palette has at most 256 colours (0xRRGGBB); every index must name one of them.
// Pixels are sent as literal codes with a clear code often enough that every code stays nine
// bits wide, which any decoder reads and which needs no dictionary here.
QByteArray encodeGif(int width, int height, const QList<quint32>& palette,
                     const QByteArray& indices);
