/*
 * Checks FBRequest's offline behaviour against hand-worked values: the MD5 hex digest, the
 * parameters and signature that call() adds, the choice of endpoint, call ids, the multipart POST
 * body, the GET URL built after post(), and the errors raised before anything is sent. Each test
 * builds its own FBSession through session(), whose clock reads m_now, so a test can move time by
 * assigning m_now; init() puts it back before the next test. Requests come from requestWithSession
 * or the shared-session factories and are inspected through params(), url(), generatePostBody()
 * and generateGetURL(). Delegate callbacks land in Outcome, and asynchronous failures are awaited
 * with QTRY_VERIFY, which spins the event loop.
 */
#include "FBRequest.h"
#include "FBSession.h"
#include "MultipartForm.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QTest>

namespace {
// Fixed clock reading in seconds; a session's first call id at this time is the same instant in
// milliseconds, which is kCallId (1700000000 × 1000).
constexpr double kNow = 1700000000.0;
const QString kCallId = QStringLiteral("1700000000000");

// Reference digest taken straight from the given bytes, so an expected signature is built from the
// exact text the request must sign.
QString md5(const QByteArray& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

// Delegate that counts requestLoading calls and keeps the last error reported; tests treat an
// empty error as "no failure delivered yet".
struct Outcome : FBRequestDelegate {
    int loading = 0;
    std::optional<FBError> error;
    void requestLoading(FBRequest*) override { ++loading; }
    void requestDidFailWithError(FBRequest*, const FBError& e) override { error = e; }
};

using Params = QMap<QString, QString>;
} // namespace

// What a request sends, checked against values worked out by hand. The session has no network
// manager: nothing leaves the process.
class TestFBRequest : public QObject {
    Q_OBJECT
private:
    double m_now = kNow;

    // Builds a session with api key "K" whose clock reads m_now. A null appSecret or sessionSecret
    // becomes std::nullopt, so a row can ask for no secret at all. With connected set, begin(7,
    // "SK", …) starts the session, which is what makes non-auth calls carry session_key and
    // call_id.
    std::unique_ptr<FBSession> session(const QString& appSecret, const QString& sessionSecret,
                                       bool connected)
    {
        FBEnvironment env;
        env.clock = [this] { return m_now; };
        auto s = std::make_unique<FBSession>(
            QStringLiteral("K"), appSecret.isNull() ? std::nullopt : std::optional(appSecret),
            std::nullopt, env);
        if (connected)
            s->begin(7, QStringLiteral("SK"),
                     sessionSecret.isNull() ? std::nullopt : std::optional(sessionSecret), {});
        return s;
    }

private slots:
    // The clock lambda reads m_now and callIdsGrowWithEveryCall moves it, so each test starts back
    // at kNow.
    void init() { m_now = kNow; }

    void md5HexDigest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // A null QString has to hash like empty input.
        QTest::newRow("empty") << QString() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("abc") << QStringLiteral("abc")
                             << QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
        // The expected digest is the MD5 of the UTF-8 bytes of é, so md5HexDigest must encode the
        // text as UTF-8 before hashing, not as one Latin-1 byte.
        QTest::newRow("utf-8") << QStringLiteral("\u00e9") << md5("\xc3\xa9");
    }
    void md5HexDigest()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(FBRequest::md5HexDigest(text), digest);
    }

    // Each row gives the map call() must leave behind, minus "sig", and the exact text whose MD5
    // becomes "sig": every name=value pair joined with no separator, in name order ignoring case,
    // then the chosen secret. In the first row that is api_key=K, auth_token=tok, format=XML,
    // method=facebook.auth.getSession, v=1.0, followed by APPSEC.
    void signedParams_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("appSecret");
        QTest::addColumn<QString>("sessionSecret");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<Params>("callerParams");
        QTest::addColumn<Params>("expected"); // without "sig"
        QTest::addColumn<QByteArray>("signedText");

        const QString getSession = QStringLiteral("facebook.auth.getSession");
        const QString friendsGet = QStringLiteral("facebook.friends.get");
        QTest::newRow("getSession, application secret")
            << getSession << QStringLiteral("APPSEC") << QString() << false
            << Params{{QStringLiteral("auth_token"), QStringLiteral("tok")}}
            << Params{{QStringLiteral("auth_token"), QStringLiteral("tok")},
                      {QStringLiteral("method"), getSession},
                      {QStringLiteral("api_key"), QStringLiteral("K")},
                      {QStringLiteral("v"), QStringLiteral("1.0")},
                      {QStringLiteral("format"), QStringLiteral("XML")}}
            << QByteArray(
                   "api_key=Kauth_token=tokformat=XMLmethod=facebook.auth.getSessionv=1.0APPSEC");
        // For facebook.auth.getSession a connected session adds neither session_key nor call_id,
        // and the application secret still signs.
        QTest::newRow("getSession on a connected session ignores the session secret")
            << getSession << QStringLiteral("APPSEC") << QStringLiteral("SESSSEC") << true
            << Params{{QStringLiteral("auth_token"), QStringLiteral("tok")}}
            << Params{{QStringLiteral("auth_token"), QStringLiteral("tok")},
                      {QStringLiteral("method"), getSession},
                      {QStringLiteral("api_key"), QStringLiteral("K")},
                      {QStringLiteral("v"), QStringLiteral("1.0")},
                      {QStringLiteral("format"), QStringLiteral("XML")}}
            << QByteArray(
                   "api_key=Kauth_token=tokformat=XMLmethod=facebook.auth.getSessionv=1.0APPSEC");
        // With no secret at all the signed text simply ends after the last pair, and a sig is
        // still added.
        QTest::newRow("createToken without any secret")
            << QStringLiteral("facebook.auth.createToken") << QString() << QString() << false
            << Params{}
            << Params{{QStringLiteral("method"), QStringLiteral("facebook.auth.createToken")},
                      {QStringLiteral("api_key"), QStringLiteral("K")},
                      {QStringLiteral("v"), QStringLiteral("1.0")},
                      {QStringLiteral("format"), QStringLiteral("XML")}}
            << QByteArray("api_key=Kformat=XMLmethod=facebook.auth.createTokenv=1.0");
        // "Query" sorts between "method" and "session_key", not ahead of the lower-case names.
        QTest::newRow("session secret, names sorted without case")
            << friendsGet << QStringLiteral("APPSEC") << QStringLiteral("SESSSEC") << true
            << Params{{QStringLiteral("Query"), QStringLiteral("select 1")}}
            << Params{{QStringLiteral("Query"), QStringLiteral("select 1")},
                      {QStringLiteral("method"), friendsGet},
                      {QStringLiteral("api_key"), QStringLiteral("K")},
                      {QStringLiteral("v"), QStringLiteral("1.0")},
                      {QStringLiteral("format"), QStringLiteral("XML")},
                      {QStringLiteral("session_key"), QStringLiteral("SK")},
                      {QStringLiteral("call_id"), kCallId},
                      {QStringLiteral("ss"), QStringLiteral("1")}}
            << QByteArray("api_key=Kcall_id=1700000000000format=XMLmethod=facebook.friends.get"
                          "Query=select 1session_key=SKss=1v=1.0SESSSEC");
        // Unlike the row above, a connected session with no session secret is signed with the
        // application secret and gets no ss; session_key and call_id are still added.
        QTest::newRow("no session secret: application secret, no ss")
            << friendsGet << QStringLiteral("APPSEC") << QString() << true
            << Params{{QStringLiteral("query"), QStringLiteral("q")}}
            << Params{{QStringLiteral("query"), QStringLiteral("q")},
                      {QStringLiteral("method"), friendsGet},
                      {QStringLiteral("api_key"), QStringLiteral("K")},
                      {QStringLiteral("v"), QStringLiteral("1.0")},
                      {QStringLiteral("format"), QStringLiteral("XML")},
                      {QStringLiteral("session_key"), QStringLiteral("SK")},
                      {QStringLiteral("call_id"), kCallId}}
            << QByteArray("api_key=Kcall_id=1700000000000format=XMLmethod=facebook.friends.get"
                          "query=qsession_key=SKv=1.0APPSEC");
        // Caller values for method, api_key, v, format and session_key are replaced by the
        // request's own, and a caller "sig" by the computed one, so none of the caller's values
        // reach the signed text.
        QTest::newRow("standard names overwrite the caller's")
            << friendsGet << QStringLiteral("APPSEC") << QString() << true
            << Params{{QStringLiteral("v"), QStringLiteral("2.0")},
                      {QStringLiteral("format"), QStringLiteral("JSON")},
                      {QStringLiteral("method"), QStringLiteral("evil")},
                      {QStringLiteral("api_key"), QStringLiteral("other")},
                      {QStringLiteral("session_key"), QStringLiteral("stolen")},
                      {QStringLiteral("sig"), QStringLiteral("forged")}}
            << Params{{QStringLiteral("method"), friendsGet},
                      {QStringLiteral("api_key"), QStringLiteral("K")},
                      {QStringLiteral("v"), QStringLiteral("1.0")},
                      {QStringLiteral("format"), QStringLiteral("XML")},
                      {QStringLiteral("session_key"), QStringLiteral("SK")},
                      {QStringLiteral("call_id"), kCallId}}
            << QByteArray("api_key=Kcall_id=1700000000000format=XMLmethod=facebook.friends.get"
                          "session_key=SKv=1.0APPSEC");
    }
    // Compares the whole parameter map, so any extra or missing name fails; the expected sig is
    // the MD5 of the row's signedText, added just before the comparison.
    void signedParams()
    {
        QFETCH(QString, method);
        QFETCH(QString, appSecret);
        QFETCH(QString, sessionSecret);
        QFETCH(bool, connected);
        QFETCH(Params, callerParams);
        QFETCH(Params, expected);
        QFETCH(QByteArray, signedText);
        auto s = session(appSecret, sessionSecret, connected);
        auto request = FBRequest::requestWithSession(s.get());
        request->call(method, callerParams);
        expected.insert(QStringLiteral("sig"), md5(signedText));
        QCOMPARE(request->params(), expected);
        // call() records the API method, whereas post() leaves method() empty.
        QCOMPARE(request->method(), std::optional(method));
        QCOMPARE(request->url(), QStringLiteral("http://api.facebook.com/restserver.php"));
        QCOMPARE(request->description(), QStringLiteral("<FBRequest %1>").arg(method));
    }

    // Only facebook.video.upload goes to the video host; every other method shown, photo uploads
    // included, uses the standard API host.
    void endpoints_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("url");
        QTest::newRow("video") << QStringLiteral("facebook.video.upload")
                               << QStringLiteral("http://api-video.facebook.com/restserver.php");
        QTest::newRow("other") << QStringLiteral("facebook.photos.upload")
                               << QStringLiteral("http://api.facebook.com/restserver.php");
    }
    void endpoints()
    {
        QFETCH(QString, method);
        QFETCH(QString, url);
        auto s = session(QStringLiteral("A"), QString(), true);
        auto request = FBRequest::requestWithSession(s.get());
        request->call(method);
        QCOMPARE(request->url(), url);
    }

    // Traced with the shown clock, the ids come out as 1700000000000, then +1, +2, +3 and +4:
    // whenever the clock gives no later millisecond than the last id, the next id is one above it.
    // kNow + 0.0005 is half a millisecond later, still below the last id. All five requests share
    // one session.
    void callIdsGrowWithEveryCall()
    {
        auto s = session(QStringLiteral("A"), QString(), true);
        qint64 previous = 0;
        // Same millisecond, then a clock that steps back: the ids still grow.
        for (double t : {kNow, kNow, kNow, kNow - 10.0, kNow + 0.0005}) {
            m_now = t;
            auto request = FBRequest::requestWithSession(s.get());
            request->call(QStringLiteral("facebook.friends.get"));
            const qint64 id = request->params().value(QStringLiteral("call_id")).toLongLong();
            QVERIFY2(id > previous, qPrintable(QString::number(id)));
            previous = id;
        }
        // Five calls starting from kNow × 1000 end four above it.
        QCOMPARE(previous, 1700000000000LL + 4);
    }

    void postBody_data()
    {
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QByteArray>("dataPart");
        // The raw bytes hold a NUL, a 0xff and a line starting with "--" like a delimiter. sizeof
        // raw - 1 drops only the literal's terminating NUL, so the embedded one is kept, and the
        // body must carry all of them unchanged.
        const char raw[] = "\x00\xff\r\n--not a boundary\r\n";
        const QByteArray bytes(raw, sizeof raw - 1);
        // A semi-transparent 3×2 image, so the PNG round trip in postBody also checks that alpha
        // survives.
        QImage image(3, 2, QImage::Format_ARGB32);
        image.fill(QColor(10, 200, 30, 128));
        QByteArray png;
        // The expected PNG bytes come from QImage's own PNG writer with default settings, and the
        // request's image part must match them byte for byte.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // An invalid QVariant means no data, so the body has no file part at all.
        QTest::newRow("text only") << QVariant() << QByteArray();
        // Byte arrays become a file part with filename "data" typed content/unknown, and images
        // become "photo" typed image/png; each part ends with CRLF before the next delimiter.
        QTest::newRow("bytes") << QVariant(bytes)
                               << "--" + kStringBoundary +
                                      "\r\nContent-Disposition: form-data; filename=\"data\"\r\n"
                                      "Content-Type: content/unknown\r\n\r\n" +
                                      bytes + "\r\n";
        QTest::newRow("image") << QVariant(image)
                               << "--" + kStringBoundary +
                                      "\r\nContent-Disposition: form-data; filename=\"photo\"\r\n"
                                      "Content-Type: image/png\r\n\r\n" +
                                      png + "\r\n";
    }
    void postBody()
    {
        QFETCH(QVariant, data);
        QFETCH(QByteArray, dataPart);
        // With no application secret the body still carries a sig, read back from params() rather
        // than recomputed here.
        auto s = session(QString(), QString(), false);
        auto request = FBRequest::requestWithSession(s.get());
        request->call(QStringLiteral("facebook.auth.getSession"),
                      {{QStringLiteral("auth_token"), QStringLiteral("t\u00e9")}}, data);
        const QByteArray sig = request->params().value(QStringLiteral("sig")).toLatin1();
        auto part = [](const char* name, const QByteArray& value) -> QByteArray {
            return "--" + kStringBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                   "\"\r\n\r\n" + value + "\r\n";
        };
        // Each field is one part, in name order with sig among them. The data part, if any, comes
        // after the last field, and the body ends with the closing delimiter: "--", the boundary,
        // "--" and CRLF. The é of auth_token appears as its UTF-8 bytes.
        const QByteArray expected = part("api_key", "K") + part("auth_token", "t\xc3\xa9") +
                                    part("format", "XML") +
                                    part("method", "facebook.auth.getSession") + part("sig", sig) +
                                    part("v", "1.0") + dataPart + "--" + kStringBoundary + "--\r\n";
        const QByteArray body = request->generatePostBody();
        QCOMPARE(body, expected);
        // A strict reader accepts it as a complete document.
        const auto parsed = MultipartForm::parse(body, kStringBoundary);
        QVERIFY(parsed);
        const QList<MultipartForm::File>& files = parsed->files;
        // The same body ending with an ordinary delimiter instead is refused.
        const QByteArray unclosed =
            body.chopped(kStringBoundary.size() + 6) + "--" + kStringBoundary + "\r\n";
        // The chopped length is the boundary plus six bytes (two leading dashes, two trailing
        // dashes and CRLF), so only the closing delimiter is swapped for an ordinary one.
        QVERIFY(!MultipartForm::parse(unclosed, kStringBoundary));
        QCOMPARE(parsed->fields.value(QStringLiteral("auth_token")), QStringLiteral("t\u00e9"));
        // One file part when data is valid, none for the text-only row.
        QCOMPARE(files.size(), data.isValid() ? 1 : 0);
        // PNG is lossless, so decoding the uploaded part and converting it to ARGB32 must give
        // back the original pixels, alpha included.
        if (data.metaType().id() == QMetaType::QImage)
            QCOMPARE(
                QImage::fromData(files.first().data, "PNG").convertToFormat(QImage::Format_ARGB32),
                data.value<QImage>());
    }

    // A "?" joins the params to a URL without a query and "&" to one that has a query, and with no
    // params the bare "?" remains. Names and values are percent-encoded from UTF-8, space as %20,
    // and &, =, +, /, ? and # are escaped so they cannot split or end the query.
    void getUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Params>("params");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no params: bare separator")
            << QStringLiteral("http://h/p") << Params{} << QByteArray("http://h/p?");
        QTest::newRow("joins an existing query")
            << QStringLiteral("http://h/p?a=1")
            << Params{{QStringLiteral("b"), QStringLiteral("2")}}
            << QByteArray("http://h/p?a=1&b=2");
        QTest::newRow("names and values escaped")
            << QStringLiteral("http://h/p")
            << Params{{QStringLiteral("auth_token"), QStringLiteral("a b&c=d")},
                      {QStringLiteral("x y"), QStringLiteral("\u00e9+/?#")}}
            << QByteArray("http://h/p?auth_token=a%20b%26c%3Dd&x%20y=%C3%A9%2B%2F%3F%23");
    }
    void getUrl()
    {
        QFETCH(QString, url);
        QFETCH(Params, params);
        QFETCH(QByteArray, expected);
        auto s = session(QStringLiteral("A"), QString(), false);
        auto request = FBRequest::requestWithSession(s.get());
        // post() stores only the URL and params: no method and no signing, so params() equals what
        // was passed and description() shows the URL.
        request->post(url, params);
        QVERIFY(!request->method());
        QCOMPARE(request->params(), params); // unsigned, nothing added
        QCOMPARE(request->generateGetURL().toEncoded(), expected);
        QCOMPARE(request->description(), QStringLiteral("<FBRequest %1>").arg(url));
    }

    // Both rows fail before any transfer starts. Data that is neither an image nor bytes gives
    // FBRequestErrorBadDataParam with a critical log line reading kDataParamAssertion;
    // facebook.friends.get on an unconnected session gives FBRequestErrorNotConnected.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("data that is neither image nor bytes")
            << QStringLiteral("facebook.photos.upload") << true << QVariant(QStringLiteral("x"))
            << int(FBRequestErrorBadDataParam) << kDataParamAssertion;
        QTest::newRow("normal method without a login")
            << QStringLiteral("facebook.friends.get") << false << QVariant()
            << int(FBRequestErrorNotConnected) << QString();
    }
    void refusedBeforeSending()
    {
        QFETCH(QString, method);
        QFETCH(bool, connected);
        QFETCH(QVariant, data);
        QFETCH(int, code);
        QFETCH(QString, text);
        auto s = session(QStringLiteral("A"), QString(), connected);
        Outcome outcome;
        // The expected critical message has to be registered before call() logs it, and QTest then
        // fails the test if that message never appears.
        if (!text.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(text));
        {
            // The test's own handle goes at the end of this block, before the event loop runs, so
            // the failure must still reach the delegate after that.
            auto request = FBRequest::requestWithSession(s.get(), &outcome);
            request->call(method, {}, data);
        }
        QVERIFY(!outcome.error); // reported from the event loop, not inside call()
        QTRY_VERIFY(outcome.error);
        QCOMPARE(outcome.error->domain, kFBRequestErrorDomain);
        QCOMPARE(outcome.error->code, code);
        if (!text.isEmpty())
            QCOMPARE(outcome.error->localizedDescription(), text);
        // requestLoading is never called for a request refused this early.
        QCOMPARE(outcome.loading, 0);
    }

    // Expects the sessions of earlier tests, all destroyed by now, to have left no shared session;
    // requestWithDelegate then has no session and fails with FBRequestErrorNoSession.
    void noSharedSession()
    {
        QVERIFY(!FBSession::session());
        Outcome outcome;
        FBRequest::requestWithDelegate(&outcome)->call(QStringLiteral("facebook.auth.getSession"));
        QTRY_VERIFY(outcome.error);
        QCOMPARE(outcome.error->code, int(FBRequestErrorNoSession));
    }

    void userInfoAndDelegate()
    {
        auto s = session(QStringLiteral("A"), QString(), false);
        // With no arguments the request takes the session created just above as its session, and
        // it has no delegate.
        auto request = FBRequest::request();
        QCOMPARE(request->session(), s.get());
        QCOMPARE(request->delegate(), nullptr);
        request->setUserInfo(42);
        QCOMPARE(request->userInfo().toInt(), 42);
        // A fresh request is not loading and has no timestamp until it is sent.
        QVERIFY(!request->loading());
        QVERIFY(!request->timestamp());
    }
};

QTEST_GUILESS_MAIN(TestFBRequest)
#include "tst_fbrequest.moc"
