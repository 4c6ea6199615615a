#pragma once
// Only for tests that link the shell: the program every main-window test starts from.
#include "bookstore/secretkeeper.h"
#include "shell/translator.h"
#include "shell/usefulfunctions.h"
#include "storage/ksqlitedriver.h"
#include <QLocale>
#include <QTemporaryDir>
#include <memory>

// A temporary program folder (books, settings, secrets), English texts and dates, the book driver and the
// utility singleton, as main would set them up.
class WindowTestProgram
{
public:
    QTemporaryDir program;
    Translator translator { QStringLiteral("en") };
    std::unique_ptr<usefulFunctions> utility;

    void startProgram()
    {
        qputenv("PELVANOR_PROGRAM_DIR", program.path().toUtf8());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        registerKSqliteDriver();
        SecretKeeper::setKeyFolder(program.filePath(QStringLiteral("secrets")));
        translator.load();
        utility = std::make_unique<usefulFunctions>(nullptr);
    }
};
