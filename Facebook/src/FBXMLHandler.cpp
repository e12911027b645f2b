/*
 * Turns one XML document into an FBResponseValue tree. parse runs QXmlStreamReader and passes its
 * start, end and text events to the parser methods, which keep two parallel stacks (values and
 * names, one entry per open element). Text is buffered in _chars and is attached to the top
 * element only when the next start or end tag arrives, in flushCharacters. Closing an element pops
 * it and hands its value to its parent: appended to a list, inserted by name into a map, or made
 * the root when nothing is left open. A reader error is turned into an FBError that parseError()
 * returns.
 */
#include "FBXMLHandler.h"

#include <QXmlStreamReader>

FBXMLHandler::FBXMLHandler() = default;

void FBXMLHandler::parse(const QByteArray& document)
{
    QXmlStreamReader reader(document);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            // The depth is checked before pushing, so with kMaxDepth 256 the 257th nested start
            // tag is refused; after raiseError, atEnd() turns true and the loop ends.
            if (_stack.size() >= kMaxDepth) {
                reader.raiseError(QStringLiteral("The document is nested deeper than %1 elements.")
                                      .arg(kMaxDepth));
                break;
            }
            QMap<QString, QString> attributes;
            for (const QXmlStreamAttribute& a : reader.attributes())
                attributes.insert(a.qualifiedName().toString(), a.value().toString());
            parserDidStartElement(reader.qualifiedName().toString(), attributes);
            break;
        }
        case QXmlStreamReader::EndElement:
            parserDidEndElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Characters:
            if (!reader.isCDATA())
                parserFoundCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        FBError error;
        error.domain = kFBXMLErrorDomain;
        // The code is the QXmlStreamReader::Error value, so callers can tell a depth refusal (a
        // custom error) from malformed XML.
        error.code = int(reader.error());
        error.userInfo.insert(kFBErrorLocalizedDescriptionKey,
                              FBResponseValue::fromString(reader.errorString() +
                                                          QStringLiteral(" (line %1, column %2)")
                                                              .arg(reader.lineNumber())
                                                              .arg(reader.columnNumber())));
        parserParseErrorOccurred(error);
    }
}

QString FBXMLHandler::topName() const
{
    return _nameStack.isEmpty() ? QString() : _nameStack.last();
}

FBResponseValue* FBXMLHandler::topObject(bool create)
{
    if (_stack.isEmpty())
        return nullptr;
    FBResponseValue& top = _stack.last();
    // With create set, a top that is still null becomes an empty map so that a child can be
    // inserted into it.
    if (top.isNull() && create)
        top = FBResponseValue::emptyMap();
    return &top;
}

FBResponseValue* FBXMLHandler::topContainer()
{
    // Needs two entries: the open element itself and, below it, its parent.
    if (_stack.size() < 2)
        return nullptr;
    FBResponseValue& parent = _stack[_stack.size() - 2];
    if (parent.isNull())
        parent = FBResponseValue::emptyMap();
    return &parent;
}

void FBXMLHandler::flushCharacters()
{
    // Takes the buffer and leaves it empty, so each run of text is used at most once.
    const QString text = std::exchange(_chars, QString());
    bool blank = true;
    for (const QChar c : text) {
        if (!c.isSpace()) {
            blank = false;
            break;
        }
    }
    // Text outside any element has nowhere to go.
    if (blank || _stack.isEmpty())
        return;
    const FBResponseValue* parent = topContainer();
    // Example: in <uids list="true"><uid>5</uid></uids>, at </uid> the stack is [list, null] and
    // the parent is a list, so the top becomes {uid: "5"} instead of plain "5", keeping each
    // entry's name.
    if (parent && parent->isList()) {
        FBResponseValue entry = FBResponseValue::emptyMap();
        entry.insert(topName(), FBResponseValue::fromString(text));
        _stack.last() = entry;
    } else {
        // Replaces whatever the top held, so text that follows children overrides the map built
        // from them.
        _stack.last() = FBResponseValue::fromString(text);
    }
}

void FBXMLHandler::parserDidStartElement(const QString& elementName,
                                         const QMap<QString, QString>& attributes)
{
    flushCharacters();
    // An element marked as a list starts as an empty list; any other starts null, and stays null
    // if nothing is added.
    if (attributes.value(QStringLiteral("list")) == QLatin1String("true"))
        _stack.append(FBResponseValue::emptyList());
    else
        _stack.append(FBResponseValue::null());
    _nameStack.append(elementName);
}

void FBXMLHandler::parserDidEndElement(const QString&)
{
    flushCharacters();
    if (_stack.isEmpty())
        return;
    // Copied before the pop, which destroys the entry; topObject cannot return null here because
    // the stack was just checked.
    const FBResponseValue value = *topObject(false);
    const QString name = topName();
    _stack.removeLast();
    _nameStack.removeLast();
    if (!_stack.isEmpty()) {
        // create is set so that a parent still null becomes a map; e.g.
        // <user><name>x</name></user> makes user {name: "x"}.
        FBResponseValue* parent = topObject(true);
        if (parent->isList())
            parent->append(value);
        else if (parent->isMap())
            parent->insert(name, value);
        // A parent that became text keeps its text; the child is dropped.
    } else {
        _rootObject = value;
        _rootName = name;
    }
}

void FBXMLHandler::parserFoundCharacters(const QString& text)
{
    // The reader may deliver one run of text in several pieces; they are joined here and used only
    // at the next tag.
    _chars += text;
}

void FBXMLHandler::parserParseErrorOccurred(const FBError& error)
{
    _parseError = error;
}
