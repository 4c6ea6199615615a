#pragma once
// Only for tests that link the shell: English texts, a day-first date format and a fixed today, as the field
// editors read them from the program's singletons.
#include "shell/stylesheets.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include <QDate>
#include <QWidget>
#include <memory>

class EditorProgram
{
public:
    Translator translator { QStringLiteral("en") };
    std::unique_ptr<usefulFunctions> utility;

    explicit EditorProgram(const QString& language = QStringLiteral("en"))
    {
        translator.load();
        translator.currentLanguage = language;
        utility = std::make_unique<usefulFunctions>(nullptr);
        utility->dateFormat = QStringLiteral("dd.MM.yyyy");
        utility->setFont(QStringLiteral("DejaVu Sans"), 9);
        setToday(QDate(2023, 6, 10));
    }

    void setToday(const QDate& day)
    {
        utility->today = [day]() { return day; };
    }

    // The named part of an editor; a missing part ends the test run, since every later check would crash.
    template<typename T> static T* part(QWidget* editor, const char* name)
    {
        T* widget = editor->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no %s in the editor", name);
        return widget;
    }

    static bool isMarked(const QWidget* widget)
    {
        return widget->styleSheet().contains(QLatin1String(Theme::invalidBackground));
    }
};
