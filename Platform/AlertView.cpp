#include "AlertView.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>

QPointer<QMessageBox> AlertView::show(const QString& title, const QString& message, QWidget* parent,
                                      AlertLog* log)
{
    if (log)
        log->record(title, message);
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    // The alert layout of the handheld carries an empty, borderless field under the title.
    auto* field = new QLineEdit(box);
    field->setFrame(false);
    field->setGeometry(12, 45, 260, 25);
    field->setObjectName(QStringLiteral("alertField"));
    box->show();
    return box;
}
