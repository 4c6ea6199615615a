/*
 * Hands Qt a new KSqliteDriver for an exact, case-sensitive key match and null otherwise.
 */
#include "ksqlitedriverplugin.h"
#include "storage/ksqlitedriver.h"

KSqliteDriverPlugin::KSqliteDriverPlugin(QObject* parent) : QSqlDriverPlugin(parent) { }

QSqlDriver* KSqliteDriverPlugin::create(const QString& key)
{
    if (key == QLatin1String("KSQLITE"))
        return new KSqliteDriver();
    return nullptr;
}
