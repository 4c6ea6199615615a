#pragma once
// A book-store shell for tests: records every message and overlay text, and keeps books in a folder of the test's.
#include "bookstore/bookshell.h"
#include <QDir>
#include <QStringList>
#include <functional>

class TestBookShell : public BookShell
{
public:
    explicit TestBookShell(const QString& booksFolder = QString()) : booksFolder(booksFolder) { install(this); }
    ~TestBookShell() override { install(nullptr); }

    QString bookDir(const QString& bookName, bool create) const override
    {
        const QString path = QDir(booksFolder).filePath(bookName);
        if (create)
            QDir().mkpath(path);
        return path;
    }
    void showMessage(MessageKind kind, const QString& title, const QString& text) override
    {
        messages << QStringLiteral("%1|%2|%3").arg(int(kind)).arg(title, text);
    }
    void showProgress() override { progress << QStringLiteral("<show>"); }
    void setProgressText(const QString& text) override
    {
        progress << text;
        if (onProgressText)
            onProgressText(text);
    }
    void hideProgress() override { progress << QStringLiteral("<hide>"); }
    void stillWorking() override
    {
        if (onStillWorking)
            onStillWorking();
        const QString under = progress.isEmpty() ? QString() : progress.last();
        if (workedUnder.isEmpty() || workedUnder.last() != under)
            workedUnder << under;
    }
    bool isLogOn() const override { return logOn; }
    QString programDir() const override { return booksFolder.isEmpty() ? BookShell::programDir() : booksFolder; }

    QString booksFolder;
    bool logOn = false;
    // "kind|title|text" per message, in order.
    QStringList messages;
    QStringList progress;
    // The overlay text under which long work said it was still working, once for each run of such reports.
    QStringList workedUnder;
    std::function<void()> onStillWorking;
    // Called with each overlay text as it is set.
    std::function<void(const QString&)> onProgressText;
};
