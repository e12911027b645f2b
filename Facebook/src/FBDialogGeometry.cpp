/*
 * Pure arithmetic for placing and turning the web dialog, with no state of its own. It maps a
 * screen's turn to one of the interface orientations 1 to 4, sizes the dialog's frame for that
 * orientation and gives the rotation that keeps it upright. It also lays out the dialog's title
 * bar, icon, close button and web view. Callers pass one result on to the next: orientation first,
 * then fit, transform and layout.
 */
#include "FBDialogGeometry.h"

#include <cmath>

bool FBIsLandscape(int orientation)
{
    return orientation == FBOrientationLandscapeRight || orientation == FBOrientationLandscapeLeft;
}

namespace {
// Counts quarter turns clockwise from portrait; PrimaryOrientation and any unknown value count as
// 0.
int quarterTurns(Qt::ScreenOrientation o)
{
    switch (o) {
    case Qt::PortraitOrientation:
        return 0;
    case Qt::LandscapeOrientation:
        return 1;
    case Qt::InvertedPortraitOrientation:
        return 2;
    case Qt::InvertedLandscapeOrientation:
        return 3;
    default:
        return 0;
    }
}
} // namespace

int FBInterfaceOrientationFromScreen(Qt::ScreenOrientation natural, Qt::ScreenOrientation current)
{
    // PrimaryOrientation means the screen reports no real turn, so the dialog stays upright.
    // Otherwise the difference in quarter turns is taken mod 4. Natural portrait (0) and current
    // landscape (1) give 1, landscape right (3). Natural landscape (1) and current portrait (0)
    // give (0 − 1 + 4) % 4 = 3, landscape left (4).
    if (natural == Qt::PrimaryOrientation || current == Qt::PrimaryOrientation)
        return FBOrientationPortrait;
    // Qt counts quarter turns clockwise from portrait to landscape; a device whose home button
    // ends on the right has turned a quarter counter-clockwise.
    switch ((quarterTurns(current) - quarterTurns(natural) + 4) % 4) {
    case 1:
        return FBOrientationLandscapeRight;
    case 2:
        return FBOrientationPortraitUpsideDown;
    case 3:
        return FBOrientationLandscapeLeft;
    default:
        return FBOrientationPortrait;
    }
}

FBDialogFit FBSizeToFitOrientation(const QRectF& frame, int orientation, bool tablet)
{
    const double scale = tablet ? 0.6 : 1.0;
    // Example: a 320 by 480 phone frame gives 300 by 460, so (10, 10, 300, 460) upright and (10,
    // 10, 460, 300) in landscape. On a tablet, 768 by 1024 gives 440 by 594.
    const double width = std::floor(scale * frame.width()) - 20;
    const double height = std::floor(scale * frame.height()) - 20;
    FBDialogFit fit;
    fit.frame =
        FBIsLandscape(orientation) ? QRectF(10, 10, height, width) : QRectF(10, 10, width, height);
    fit.center = QPointF(frame.x() + std::ceil(frame.width() / 2),
                         frame.y() + std::ceil(frame.height() / 2));
    return fit;
}

double FBRotationForOrientation(int orientation)
{
    switch (orientation) {
    case FBOrientationLandscapeRight:
        // These are π/2, 3π/2 and −π rounded to single precision.
        return 1.5707964;
    case FBOrientationLandscapeLeft:
        return 4.712389;
    case FBOrientationPortraitUpsideDown:
        return -3.1415927;
    default:
        return 0.0;
    }
}

QTransform FBTransformForOrientation(int orientation)
{
    QTransform transform;
    const double radians = FBRotationForOrientation(orientation);
    if (radians != 0.0)
        transform.rotateRadians(radians);
    return transform;
}

bool FBShouldRotateToOrientation(int orientation, int fittedOrientation)
{
    // Values outside 1 to 4, such as 0 or 5, never ask for a rotation, and neither does a repeat
    // of the fitted one.
    return orientation != fittedOrientation && orientation >= FBOrientationPortrait &&
           orientation <= FBOrientationLandscapeLeft;
}

QMarginsF FBKeyboardInsets(int orientation, double titleHeight, bool tablet)
{
    if (tablet || !FBIsLandscape(orientation))
        return {};
    return QMarginsF(20, 20 + titleHeight, 20, 20 + titleHeight);
}

FBDialogLayout FBLayoutDialog(const QSizeF& dialog, const QSizeF& icon, double titleHeight)
{
    // Example: a 300 by 460 dialog, a 16 by 16 icon and a title 20 high give the title (42, 10,
    // 226, 28), so the bar is 28 high. The icon goes at (18, 16), the close button at (262, 10,
    // 28, 28) and the web view at (11, 38, 278, 411).
    const double innerWidth = dialog.width() - 22;
    FBDialogLayout layout;
    layout.title = QRectF(18 + icon.width() + 8, 10, innerWidth - (titleHeight + icon.width() + 16),
                          titleHeight + 8);
    const double barHeight = layout.title.height();
    layout.icon =
        QRectF(18, std::floor(barHeight / 2 - icon.height() / 2) + 10, icon.width(), icon.height());
    layout.closeButton = QRectF(dialog.width() - (barHeight + 10), 10, barHeight, barHeight);
    layout.webView = QRectF(11, 10 + barHeight, innerWidth, dialog.height() - (barHeight + 1 + 20));
    return layout;
}
