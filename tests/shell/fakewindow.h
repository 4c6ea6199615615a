/*
 * Implements the window's services without a screen: calls return at once and leave their
 * arguments in public fields for the test to check. A test fills choiceAnswers and passwordAnswers
 * before it runs the code, and the questions take entries from the front, one for each call. When
 * a list has run out, the reply is a refusal, so an unexpected question cannot block the test.
 */
#pragma once
#include "shell/settings.h"
#include "shell/windowservices.h"
#include <QList>
#include <QStringList>

// Answers the book session's questions in place of the user and records what the window was asked to show.
class FakeWindow : public WindowServices
{
public:
    struct Message
    {
        QString title;
        QString text;
        // Stays 0 for entries in `questions` and `choices`, whose calls have no kind to record.
        int kind;
    };

    void messageBox(const QString& title, const QString& text, int kind, QWidget* = nullptr) override
    {
        messages.append({ title, text, kind });
    }
    void showMessage(const QString& text, int kind, QWidget* = nullptr) override
    {
        messages.append({ QString(), text, kind });
    }
    int question(const QString& title, const QString& text, const QString&, const QString&, bool, QWidget* = nullptr,
        Qt::TextFormat = Qt::PlainText) override
    {
        questions.append({ title, text, 0 });
        // The reply is No whatever default the caller offers, so a path that needs a Yes cannot be
        // reached through this class as it stands.
        return QMessageBox::No;
    }
    int askYesNo(const QString& title, const QString& text, bool defaultYes) override
    {
        return question(title, text, QString(), QString(), defaultYes);
    }
    int choiceBox(const QString& title, const QString& text, QMessageBox::Icon, const QStringList& buttons,
        int escapeIndex = -1) override
    {
        choices.append({ title, text, 0 });
        choiceButtons.append(buttons);
        choiceEscapes.append(escapeIndex);
        // With no answer left the result is -1, even if the caller named another escape index;
        // that index is only recorded.
        return choiceAnswers.isEmpty() ? -1 : choiceAnswers.takeFirst();
    }
    // A null entry cancels the dialog.
    bool askPassword(bool showChangeNote, const QString& refusal, QString* password) override
    {
        ++passwordAsked;
        lastChangeNote = showChangeNote;
        passwordRefusals << refusal;
        // Null and empty differ here: an empty, non-null string is handed over as a password. A
        // null entry is used up by its cancel, so the list { null, "b" } cancels the first call
        // and gives "b" to the second.
        if (passwordAnswers.isEmpty() || passwordAnswers.first().isNull()) {
            if (!passwordAnswers.isEmpty())
                passwordAnswers.removeFirst();
            return false;
        }
        *password = passwordAnswers.takeFirst();
        return true;
    }
    void showProgress(bool white) override
    {
        progressShown = true;
        progressWhite = white;
    }
    void setProgressText(const QString& text) override { progressText = text; }
    // The text and the white flag keep their last values, so they can still be checked after the
    // progress is gone.
    void hideProgress() override { progressShown = false; }
    bool isProgressShown() const override { return progressShown; }
    void showHome() override { ++homeShown; }
    void setProgramTitle() override { ++titleReset; }
    void requestAttention() override { ++attention; }
    void showNotice(const QString& text, const QPoint& at, int ms) override
    {
        notices << text;
        noticePoint = at;
        noticeMs = ms;
    }
    // Popups and notices share one list, in the order of the calls.
    void showPopup(const QString& text, int, int, int, bool) override { notices << text; }
    void hidePopup() override { }
    void trace(const QString& line) override { traceLines << line; }
    const Settings& settings() const override { return programSettings; }
    QString booksPath() const override { return books; }
    // Only builds the path; the folder is not created, whatever the second argument asks.
    QDir bookDir(const QString& name, bool) override { return QDir(QDir(books).filePath(name)); }
    QString lastPath() const override { return last; }
    void setLastPath(const QString& path) override { last = path; }

    QList<Message> messages;
    QList<Message> choices;
    QList<Message> questions;
    QList<QStringList> choiceButtons;
    QList<int> choiceEscapes;
    QList<int> choiceAnswers;
    QStringList passwordAnswers;
    int passwordAsked = 0;
    // What each password question said about the password before (empty for none).
    QStringList passwordRefusals;
    bool lastChangeNote = false;
    bool progressShown = false;
    bool progressWhite = false;
    QString progressText;
    int homeShown = 0;
    int titleReset = 0;
    int attention = 0;
    QStringList notices;
    QPoint noticePoint;
    int noticeMs = 0;
    QStringList traceLines;
    Settings programSettings;
    QString books;
    QString last;
};
