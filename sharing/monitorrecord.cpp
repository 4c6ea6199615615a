/*
 * Stamps each record with the local time at construction, which later copies keep through queued
 * delivery.
 */
#include "monitorrecord.h"

monitorRecord::monitorRecord() : time(QDateTime::currentDateTime()) { }

monitorRecord::monitorRecord(const QString& event, const QString& info)
    : time(QDateTime::currentDateTime()), info(info), event(event)
{ }

void monitorRecord::registerType()
{
    qRegisterMetaType<monitorRecord>("monitorRecord");
}
