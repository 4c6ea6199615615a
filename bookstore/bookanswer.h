#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <memory>

class FilterHits;
struct TreeRows;

// One answer of the request executor as the widgets of the open book read it. Most answers are a JSON object,
// some a text of rows or a number; whichever a reader asks for is made from the answer as it arrived (a text
// from the executor in this process, UTF-8 from the network), and the object is parsed at its first reading
// only, however many readers look into it after. Hand it on by reference: a copy made before that first
// reading would parse the answer once more.
class BookAnswer
{
public:
    BookAnswer() = default;
    BookAnswer(int code, const QString& text);
    BookAnswer(int code, const QByteArray& utf8);
    // The tree answer of the executor of this process, as rows without a text.
    BookAnswer(int code, std::shared_ptr<TreeRows> rows);
    // The filter answer of the executor of this process, as hits without a text.
    BookAnswer(int code, std::shared_ptr<FilterHits> hits);

    int code() const { return answerCode; }
    QString text() const;
    QByteArray utf8() const;

    // The answer's top-level object; empty when the answer is none (not JSON, or an array).
    const QJsonObject& object() const;
    bool isObject() const;
    // Whether the object has the key: a value that is not undefined, JSON null included.
    bool has(const char* key) const;
    // The rows of a tree answer that came without a text; null for any other answer. Whoever shows them may take
    // the records out.
    TreeRows* treeRows() const { return rows.get(); }
    // The same for the hits of a filter answer; whoever shows them may take them out.
    FilterHits* filterHits() const { return hits.get(); }

    // The data of the request this answers, where the road it came by knows it: a reader that acts on what the
    // window shows now can tell an answer to what it showed before.
    bool isAskKnown() const { return hasAsk; }
    const QByteArray& askedData() const { return ask; }
    void setAskedData(const QByteArray& data)
    {
        ask = data;
        hasAsk = true;
    }

private:
    void parse() const;

    int answerCode = 0;
    bool isFromText = true;
    QString sourceText;
    QByteArray sourceUtf8;
    std::shared_ptr<TreeRows> rows;
    std::shared_ptr<FilterHits> hits;
    QByteArray ask;
    bool hasAsk = false;
    mutable bool isParsed = false;
    mutable bool isJsonObject = false;
    mutable QJsonObject parsedObject;
};
