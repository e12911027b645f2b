// Inviting friends by e-mail.
#include "QuindleViewController.h"

void QuindleViewController::invite(QObject*) {}
