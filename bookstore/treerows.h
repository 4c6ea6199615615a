#pragma once
#include <QString>
#include <QVector>

// One record as the tree shows it: a row of the record table as the tree answer carries it, member by member in
// the order of its "columns". A lookup of an unknown id gives these defaults.
struct TreeRecord
{
    int id = -1;
    // 0: the record stands at the top level.
    int parId = -1;
    // Siblings are shown in ascending sequence.
    int sequence = -1;
    // The key text, which the tree shows.
    QString value;
    bool del = false;
    // Header name and colour of the key field, kept for the field frame.
    QString name;
    QString color;
};

// The tree answer as the executor hands it to the window of this process, without its text: the records, and
// the field types the book holds fields of and its bookmarks as the answer's texts have them. The network
// carries the same as the answer's text.
struct TreeRows
{
    QVector<TreeRecord> records;
    QString filterTypes;
    QString bookmarks;

    // The answer's text, as the network carries it: for a reader that asks for the text.
    QString answerText() const;
    // The answer's text around the rows' own text (records joined by the row separator, their cells by the item
    // separator, in the order of the answer's "columns").
    static QString answerText(const QString& rowsText, const QString& filterTypes, const QString& bookmarks);
};
