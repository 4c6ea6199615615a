#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

class QJsonObject;

// The filter answer's hits as the executor hands them to the window of this process, without their text: the
// records' ids and key texts, in the answer's order. An answer may hold a hit for every record of a big book, so
// the key texts are kept as the engine gives them, one UTF-8 run, and a hit costs its id and where its text ends
// beyond the text itself. The network carries the same as the answer's text.
class FilterHits
{
public:
    int size() const { return hits.size(); }
    bool isEmpty() const { return hits.isEmpty(); }
    // The record id of a hit; -1 for a hit the answer gave none.
    int id(int row) const { return hits.at(row).id; }
    QString text(int row) const;

    // A hit whose key text is `length` bytes of UTF-8.
    void append(int id, const char* utf8, int length);
    void append(int id, const QString& text);

    // The hits of the answer's object as the network carries it: "data", an array of {"id", "value"}; none when it
    // is missing.
    static FilterHits fromAnswer(const QJsonObject& answer);
    // The answer's text, as the network carries it: {"data", "status": 0, "type"}, without "data" when there are
    // no hits.
    QString answerText(int code) const;

private:
    struct Hit
    {
        int id;
        // Where the hit's text ends in `texts`; it starts where the previous one ends.
        int end;
    };
    int start(int row) const { return row == 0 ? 0 : hits.at(row - 1).end; }

    QVector<Hit> hits;
    QByteArray texts;
    // The texts UTF-8 cannot hold (a lone surrogate, which only an answer's text can carry), by row.
    QHash<int, QString> unencoded;
};
