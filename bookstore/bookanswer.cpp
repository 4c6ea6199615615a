/*
 * Turns one stored answer into text, UTF-8 or a parsed object on demand. Both text forms look for
 * rows first, then hits, then the source a constructor filled. The object readers go through
 * parse(), which takes its bytes from utf8() and keeps the outcome.
 */
#include "bookanswer.h"
#include "filterhits.h"
#include "treerows.h"
#include <QJsonDocument>
#include <QJsonValue>
#include <QLatin1String>

BookAnswer::BookAnswer(int code, const QString& text) : answerCode(code), isFromText(true), sourceText(text) { }

BookAnswer::BookAnswer(int code, const QByteArray& utf8) : answerCode(code), isFromText(false), sourceUtf8(utf8) { }

// A null pointer here reads as an empty text, since isFromText keeps its default of true.
BookAnswer::BookAnswer(int code, std::shared_ptr<TreeRows> rows) : answerCode(code), rows(std::move(rows)) { }

BookAnswer::BookAnswer(int code, std::shared_ptr<FilterHits> hits) : answerCode(code), hits(std::move(hits)) { }

QString BookAnswer::text() const
{
    if (rows)
        return rows->answerText();
    if (hits)
        return hits->answerText(answerCode);
    return isFromText ? sourceText : QString::fromUtf8(sourceUtf8);
}

QByteArray BookAnswer::utf8() const
{
    if (rows)
        return rows->answerText().toUtf8();
    if (hits)
        return hits->answerText(answerCode).toUtf8();
    return isFromText ? sourceText.toUtf8() : sourceUtf8;
}

const QJsonObject& BookAnswer::object() const
{
    parse();
    return parsedObject;
}

bool BookAnswer::isObject() const
{
    parse();
    return isJsonObject;
}

bool BookAnswer::has(const char* key) const
{
    // An answer that is no object has no keys: the lookup then runs on an empty object.
    return !object().value(QLatin1String(key)).isUndefined();
}

void BookAnswer::parse() const
{
    if (isParsed)
        return;
    // Set whatever the outcome, so an answer that is not JSON is not parsed again at the next
    // reading.
    isParsed = true;
    const QJsonDocument document = QJsonDocument::fromJson(utf8());
    isJsonObject = document.isObject();
    parsedObject = document.object();
}
