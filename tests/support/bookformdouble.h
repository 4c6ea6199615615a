#pragma once
// Only for tests that link the shell (library windowtestsupport).
#include "shell/mainwindowparts.h"

// The open book's form where a test needs one that does nothing by itself; a test overrides what it watches.
class BookFormDouble : public BookFormPage
{
public:
    explicit BookFormDouble(QWidget* parent, int isProtected = 0) : BookFormPage(parent)
    {
        passwordProtected = isProtected;
    }
    void response(int, QByteArray) override { }
    void loadBook() override { }
    bool gotoRecord(int) override { return true; }
    void reloadRecord() override { }
    void closeThumbnailDb() override { }
    void applyIconSizes() override { }
};
