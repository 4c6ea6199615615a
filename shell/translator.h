#pragma once
#include "usingleton.h"
#include <QHash>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>

// The program's own translation: every user-visible text is an English source text looked up here when it
// is shown. Only Russian has a full table; every other language code shows the English texts, apart from the
// few keys of the English table that tell apart two uses of one English word.
// After load() and the start-up assignment of currentLanguage the object is only read, so host and network
// threads call tr() without a lock.
class Translator : public QObject, public uSingleton<Translator>
{
public:
    explicit Translator(const QString& language, QObject* parent = nullptr);
    ~Translator() override;

    void load();
    void loadTable(QHash<QString, QString>& table, const QString& code);
    // The table format on its own, for any readable device: "source|translation" lines; a line with no "|"
    // or more than one is skipped; the source stays as written, the translation is trimmed; later wins.
    static void readTable(QHash<QString, QString>& table, QIODevice& device);
    QString translate(const QString& text, const QString& language) const;
    QString tr(const QString& text) const;

    QStringList languages;
    QString currentLanguage;
    QHash<QString, QString> enTable;
    QHash<QString, QString> ruTable;
};
