#pragma once
#include <QString>

// One record as the workspace shows it: the row of the record table that the tree answer carries, member by
// member in the order of its "columns". A lookup of an unknown id gives these defaults.
struct recordInfo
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
