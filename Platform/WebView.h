#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

class QWebEngineView;
class WebView;

class WebViewDelegate {
public:
    enum class NavigationType { LinkClicked, FormSubmitted, Other };
    virtual ~WebViewDelegate() = default;
    // Asked before every main-frame navigation; false keeps the page where it is.
    virtual bool webViewShouldStartLoadWithRequest(WebView*, const QUrl&, NavigationType)
    {
        return true;
    }
    virtual void webViewDidStartLoad(WebView*) {}
    virtual void webViewDidFinishLoad(WebView*) {}
    virtual void webViewDidFailLoadWithError(WebView*, const QString&) {}
};

// A web view whose browser engine starts only after the application is up, so that starting
// Chromium never delays the first network traffic. Without an engine (disabled for headless
// runs) it only remembers what it was asked to load.
class WebView : public QWidget {
    Q_OBJECT
public:
    explicit WebView(QWidget* parent = nullptr);
    ~WebView() override;

    // Process-wide switch, set once before any view is shown.
    static void setEngineEnabled(bool enabled);
    static bool isEngineEnabled();
    // Starting the engine holds the main thread for a tenth of a second or more. While held,
    // views that are shown wait with it; releasing starts them (process-wide, main thread).
    static void holdEngineStart();
    static void releaseEngineStart();

    void setDelegate(WebViewDelegate* delegate) { m_delegate = delegate; }
    void loadRequest(const QUrl& url);
    void loadHtml(const QString& html, const QUrl& baseUrl);
    // The last URL asked for, whether or not the page has loaded.
    QUrl requestedUrl() const { return m_requested; }
    bool hasEngine() const { return m_engine != nullptr; }
    QWebEngineView* engine() const { return m_engine; }

signals:
    void loadFinished(bool ok);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createEngine();
    void loadIntoEngine();

    WebViewDelegate* m_delegate = nullptr;
    QWebEngineView* m_engine = nullptr; // child of this view
    QUrl m_requested;
    QString m_html;
    bool m_engineScheduled = false;
};
