#pragma once
#include <QSqlDriverPlugin>

// Offers the KSQLITE driver to any Qt program whose plugin path holds this module's folder.
class KSqliteDriverPlugin : public QSqlDriverPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QSqlDriverFactoryInterface" FILE "ksqlite.json")

public:
    explicit KSqliteDriverPlugin(QObject* parent = nullptr);
    // A driver only for "KSQLITE"; the metadata's other key "KSQLITE3" gives none.
    QSqlDriver* create(const QString& key) override;
};
