#pragma once

#include "FBConnectGlobal.h"
#include "FBResponseValue.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Builds an FBResponseValue tree from the events of one XML document: elements with children
// become maps, elements marked list="true" lists, text-only elements strings, empty elements the
// null marker. One handler serves one document.
class FBXMLHandler {
public:
    // Answers of the REST interface are a few levels deep; anything nested deeper than this is
    // refused as malformed rather than built.
    static constexpr int kMaxDepth = 256;

    FBXMLHandler();

    // Reads the whole document, feeding its events to this handler in document order (no
    // namespace processing; text in CDATA sections is not delivered). A document nested deeper
    // than kMaxDepth stops with a parse error.
    void parse(const QByteArray& document);

    const FBResponseValue& rootObject() const { return _rootObject; }
    const QString& rootName() const { return _rootName; }
    const std::optional<FBError>& parseError() const { return _parseError; }

    // Parser events.
    void parserDidStartElement(const QString& elementName,
                               const QMap<QString, QString>& attributes);
    void parserDidEndElement(const QString& elementName);
    void parserFoundCharacters(const QString& text);
    void parserParseErrorOccurred(const FBError& error);

private:
    void flushCharacters();
    FBResponseValue* topContainer();
    FBResponseValue* topObject(bool create);
    QString topName() const;

    // Parallel stacks: one entry per open element, its value so far and its name.
    QList<FBResponseValue> _stack;
    QList<QString> _nameStack;
    FBResponseValue _rootObject;
    QString _rootName;
    QString _chars;
    std::optional<FBError> _parseError;
};
