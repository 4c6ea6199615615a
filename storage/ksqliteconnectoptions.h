#pragma once
#include <QString>

// The connect options of a KSQLITE connection, read from QSqlDatabase::connectOptions.
class KSqliteConnectOptions
{
public:
    enum class KeyOperation { None, Create, Update, Remove };

    static constexpr int defaultBusyTimeout = 5000;

    static KSqliteConnectOptions parse(const QString& text);

    int busyTimeout = defaultBusyTimeout;
    bool isReadOnly = false;
    bool isUri = false;
    bool hasSharedCache = false;
    KeyOperation keyOperation = KeyOperation::None;
    QString newKey;
};
