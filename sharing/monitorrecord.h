#pragma once
#include <QDateTime>
#include <QMetaType>
#include <QString>

// One line of a network book's monitor, copied by value through queued signals.
struct monitorRecord
{
    monitorRecord();
    // The event first: it is what happened, already translated; `info` is additional and never translated.
    explicit monitorRecord(const QString& event, const QString& info = QString());

    // Registers the metatype "monitorRecord" once.
    static void registerType();

    // When the line was made.
    QDateTime time;
    QString info;
    QString event;
};

Q_DECLARE_METATYPE(monitorRecord)
