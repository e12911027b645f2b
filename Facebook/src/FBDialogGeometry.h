#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <Qt>

// The arithmetic of the web dialog's frame, free of widgets. Interface orientations are
// numbered as the handheld reports its status bar: 1 portrait, 2 portrait upside down,
// 3 landscape with the home button on the right, 4 landscape with it on the left.
enum FBInterfaceOrientation {
    FBOrientationPortrait = 1,
    FBOrientationPortraitUpsideDown = 2,
    FBOrientationLandscapeRight = 3,
    FBOrientationLandscapeLeft = 4,
};

bool FBIsLandscape(int orientation);

// The interface orientation of a screen turned from its natural orientation to current:
// a desktop screen that never turns is upright (1).
int FBInterfaceOrientationFromScreen(Qt::ScreenOrientation natural, Qt::ScreenOrientation current);

struct FBDialogFit {
    QRectF frame;   // (10, 10, W, H), or (10, 10, H, W) in landscape
    QPointF center; // where the dialog's centre goes
};
// The dialog's frame within the application frame: 20 points short of it (0.6 of it on a
// tablet), centred.
FBDialogFit FBSizeToFitOrientation(const QRectF& applicationFrame, int orientation, bool tablet);

// Rotation keeping the dialog upright: π/2 for 3, 3π/2 for 4, −π for 2, none otherwise.
double FBRotationForOrientation(int orientation);
QTransform FBTransformForOrientation(int orientation);

// True only for a valid orientation (1 to 4) other than the one last fitted.
bool FBShouldRotateToOrientation(int orientation, int fittedOrientation);

// How far the web view grows on each side while the on-screen keyboard is up: in landscape on a
// phone 20 to the left and right and 20 plus the title height at the top and bottom; nothing
// otherwise.
QMarginsF FBKeyboardInsets(int orientation, double titleHeight, bool tablet);

// Where the parts of a dialog of the given size go, from the icon's size and the title's
// fitted height.
struct FBDialogLayout {
    QRectF title;
    QRectF icon;
    QRectF closeButton;
    QRectF webView;
};
FBDialogLayout FBLayoutDialog(const QSizeF& dialog, const QSizeF& icon, double titleHeight);
