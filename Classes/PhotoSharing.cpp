// Photos: the received photo over the screen, and sharing one from the camera.
#include "ImageView.h"
#include "QuindleViewController.h"

#include <QPushButton>

void QuindleViewController::closePhotoView(QObject*)
{
    photoView->setAlpha(0.0);
    photoCloseButton->setEnabled(false);
}

void QuindleViewController::photo(QObject*)
{
    // Without a camera back-end there is nothing to take a picture with.
    AlertView::show(QStringLiteral("No camera"),
                    QStringLiteral("No camera detected! Photos can not be sent."), this, &m_alerts);
}
