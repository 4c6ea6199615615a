/*
 * Collects the hits of a filter and turns them into the answer's JSON text and back. Key texts go
 * one after another into a single UTF-8 run, and a hit's text is cut from between the previous
 * hit's end and its own. A text that UTF-8 cannot carry goes into a table by row instead, so
 * reading a row asks that table first.
 */
#include "filterhits.h"
#include "bookformat.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>

namespace {
bool filterHasLoneSurrogate(const QString& text)
{
    // A high surrogate directly followed by a low one is a whole pair, and both are passed over;
    // either half alone, or a pair in the wrong order, counts as lone.
    for (int i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (unit.isSurrogate())
            return true;
    }
    return false;
}
} // namespace

QString FilterHits::text(int row) const
{
    if (!unencoded.isEmpty()) {
        const auto found = unencoded.constFind(row);
        if (found != unencoded.constEnd())
            return *found;
    }
    // With the texts "ab" and "cde" the ends are 2 and 5, so row 1 starts at byte 2 and is 3 bytes
    // long.
    const int from = start(row);
    return QString::fromUtf8(texts.constData() + from, hits.at(row).end - from);
}

void FilterHits::append(int id, const char* utf8, int length)
{
    // An empty text adds no bytes, but its hit is still recorded, ending where the previous one
    // ends.
    if (length > 0)
        texts.append(utf8, length);
    hits.append({ id, texts.size() });
}

void FilterHits::append(int id, const QString& text)
{
    // The key is the row this hit is about to get, so the text must be filed before the hit is
    // appended.
    if (filterHasLoneSurrogate(text))
        unencoded.insert(hits.size(), text);
    else
        texts.append(text.toUtf8());
    hits.append({ id, texts.size() });
}

FilterHits FilterHits::fromAnswer(const QJsonObject& answer)
{
    FilterHits found;
    const QJsonArray array = answer.value(QLatin1String("data")).toArray();
    found.hits.reserve(array.size());
    for (const QJsonValue& value : array) {
        const QJsonObject hit = value.toObject();
        const QJsonValue id = hit.value(QLatin1String("id"));
        // An id that is not a number becomes -1, and a value that is not a string an empty text;
        // the hit keeps its row.
        found.append(id.isDouble() ? id.toInt() : -1, hit.value(QLatin1String("value")).toString());
    }
    return found;
}

QString FilterHits::answerText(int code) const
{
    // Written by hand in the form Qt's compact writer gives, keys sorted: a QJsonObject a hit would cost more than
    // the search on a big book.
    QString text = QStringLiteral("{");
    if (!hits.isEmpty()) {
        text += QLatin1String("\"data\":[");
        for (int row = 0; row < hits.size(); ++row) {
            text += row == 0 ? QLatin1String("{\"id\":") : QLatin1String(",{\"id\":");
            text += QString::number(hits.at(row).id);
            text += QLatin1String(",\"value\":\"");
            const int from = text.size();
            const QString value = this->text(row);
            if (!BookFormat::appendJsonString(&text, value)) {
                // A lone surrogate, which decoded UTF-8 does not hold; its form is Qt's: ["..."] without the
                // brackets.
                text.truncate(from);
                const QByteArray json = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
                // The quotes go too, as the hit's own stand around the value: ["x"] is 5 bytes,
                // and 1 byte from position 2 leaves x.
                text += QString::fromUtf8(json.mid(2, json.size() - 4));
            }
            text += QLatin1String("\"}");
        }
        text += QLatin1String("],");
    }
    return text + QStringLiteral("\"status\":0,\"type\":%1}").arg(code);
}
