/*
 * Creates the browser engine child only after the widget is first shown, and then through a
 * zero-delay timer, or when releaseEngineStart runs if starts are held at that moment. Requests
 * made before then are kept in m_requested and m_html, and loadIntoEngine replays them once
 * createEngine has built the engine. DelegatingPage passes navigation questions to the delegate,
 * and signal connections pass load start and finish to it. g_engineEnabled, g_engineHeld and the
 * waiting list are shared by every view in the process.
 */
#include "WebView.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <utility>

namespace {
bool g_engineEnabled = true;
bool g_engineHeld = false;
// QPointer entries become null when a waiting view is destroyed, so releaseEngineStart skips it.
QList<QPointer<WebView>>& waitingViews()
{
    static QList<QPointer<WebView>> views;
    return views;
}

// Routes the engine's navigation questions to the view's delegate.
class DelegatingPage : public QWebEnginePage {
public:
    DelegatingPage(WebView* view, QObject* parent)
        : QWebEnginePage(parent)
        , m_view(view)
    {}
    WebViewDelegate* delegate = nullptr;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // Subframe navigations, and pages whose delegate is unset, always proceed without asking.
        if (!isMainFrame || !delegate)
            return true;
        WebViewDelegate::NavigationType kind = WebViewDelegate::NavigationType::Other;
        if (type == NavigationTypeLinkClicked)
            kind = WebViewDelegate::NavigationType::LinkClicked;
        else if (type == NavigationTypeFormSubmitted)
            kind = WebViewDelegate::NavigationType::FormSubmitted;
        return delegate->webViewShouldStartLoadWithRequest(m_view, url, kind);
    }

private:
    WebView* m_view;
};
} // namespace

WebView::WebView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

WebView::~WebView() = default;

void WebView::setEngineEnabled(bool enabled)
{
    g_engineEnabled = enabled;
}

bool WebView::isEngineEnabled()
{
    return g_engineEnabled;
}

void WebView::holdEngineStart()
{
    g_engineHeld = true;
}

void WebView::releaseEngineStart()
{
    if (!g_engineHeld)
        return;
    g_engineHeld = false;
    // The shared list is taken and left empty in one step, so no view can be started twice.
    const QList<QPointer<WebView>> views = std::exchange(waitingViews(), {});
    for (const QPointer<WebView>& view : views) {
        // The view is the timer's context, so a view deleted before the zero-delay timer fires
        // never gets createEngine.
        if (view)
            QTimer::singleShot(0, view, &WebView::createEngine);
    }
}

void WebView::loadRequest(const QUrl& url)
{
    m_requested = url;
    m_html.clear();
    loadIntoEngine();
}

void WebView::loadHtml(const QString& html, const QUrl& baseUrl)
{
    m_requested = baseUrl;
    m_html = html;
    loadIntoEngine();
}

void WebView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // m_engineScheduled is never reset, so hiding and showing again schedules nothing more.
    if (!g_engineEnabled || m_engine || m_engineScheduled)
        return;
    // Let the event loop start (and the connection go out) before Chromium spins up.
    m_engineScheduled = true;
    if (g_engineHeld)
        waitingViews().append(this);
    else
        QTimer::singleShot(0, this, &WebView::createEngine);
}

void WebView::createEngine()
{
    if (m_engine)
        return;
    m_engine = new QWebEngineView(this);
    auto* page = new DelegatingPage(this, m_engine);
    // The page holds its own copy of the delegate pointer, and loadIntoEngine copies it again on
    // each load, so a later setDelegate reaches navigation questions only from the next load on.
    page->delegate = m_delegate;
    m_engine->setPage(page);
    layout()->addWidget(m_engine);
    connect(m_engine, &QWebEngineView::loadStarted, this, [this] {
        if (m_delegate)
            m_delegate->webViewDidStartLoad(this);
    });
    connect(m_engine, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (m_delegate) {
            if (ok)
                m_delegate->webViewDidFinishLoad(this);
            else
                m_delegate->webViewDidFailLoadWithError(this, QStringLiteral("load failed"));
        }
        emit loadFinished(ok);
    });
    loadIntoEngine();
}

void WebView::loadIntoEngine()
{
    if (!m_engine)
        return;
    if (auto* page = dynamic_cast<DelegatingPage*>(m_engine->page()))
        page->delegate = m_delegate;
    // HTML wins over a URL. loadRequest clears m_html, so a later URL load is not hidden by
    // earlier HTML.
    if (!m_html.isEmpty())
        m_engine->setHtml(m_html, m_requested);
    else if (m_requested.isValid())
        m_engine->load(m_requested);
}
