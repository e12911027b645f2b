#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// How a composition ended. The desktop's mail program takes the message over, so whether the
// user sends it is decided there: a message handed over counts as saved.
enum MailComposeResult {
    MailComposeResultCancelled = 0,
    MailComposeResultSaved = 1,
    MailComposeResultSent = 2,
    MailComposeResultFailed = 3,
};

class MailComposer;

class MailComposeDelegate {
public:
    virtual ~MailComposeDelegate() = default;
    // result is one of MailComposeResult, or another value a composer may report.
    virtual void mailComposeControllerDidFinishWithResult(MailComposer* composer, int result,
                                                          const QString& error) = 0;
};

// A message prepared for the user's mail program: subject and plain-text body, no recipients.
// Presenting it opens the desktop's handler of "mailto:" URLs with the message; the outcome is
// reported to the delegate from the event loop, never from inside present().
class MailComposer : public QObject {
    Q_OBJECT
public:
    explicit MailComposer(QObject* parent = nullptr);

    // True when the desktop names a program for "mailto:" URLs and that program can be found.
    static bool canSendMail();

    void setMailComposeDelegate(MailComposeDelegate* delegate) { m_delegate = delegate; }
    void setSubject(const QString& subject) { m_subject = subject; }
    // Only plain text is sent: a mail URL cannot carry HTML.
    void setMessageBody(const QString& body, bool isHTML);
    QUrl mailtoUrl() const;

    // Starts the mail program with the message. Failed when none can be started.
    void present();
    // Closes the composer; it is deleted once the event loop returns.
    void dismiss();

private:
    void finish(int result, const QString& error);

    MailComposeDelegate* m_delegate = nullptr;
    QString m_subject;
    QString m_body;
};

// A "mailto:" URL without recipients (RFC 6068): subject and body percent-encoded, every
// reserved character included, and line ends sent as CR LF.
QUrl mailtoUrl(const QString& subject, const QString& body);

// The desktop's program for a URL scheme's handler ("x-scheme-handler/mailto"): the desktop
// entry id that xdg-mime names, when its file can be found in the applications folders.
std::optional<QString> defaultHandlerDesktopFile(const QString& mimeType);

// What a desktop entry says to run for a URL: the program and its arguments from the "Exec" key
// of the "[Desktop Entry]" group (quoting and escapes undone, the URL put in place of its field
// code or appended when there is none), preceded by a terminal when the entry asks for one.
// Nothing when the file has no usable "Exec".
std::optional<QStringList> desktopEntryCommand(const QString& desktopFile, const QUrl& url);

// The arguments of one "Exec" value (as written in the file) for url: string escapes, then the
// quoting rules, then the field codes. Nothing when the value is empty or its quotes do not close.
std::optional<QStringList> desktopExecArguments(const QString& exec, const QString& url,
                                                const QString& name = {});
