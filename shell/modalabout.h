#pragma once
#include <QDialog>

namespace Ui {
class modalAbout;
}

// The about box: logo, name and version with the build date in words, the legal notice, the rights notice
// and a link to the maker's site.
class modalAbout : public QDialog
{
    Q_OBJECT
public:
    explicit modalAbout(QWidget* parent);
    ~modalAbout() override;

    static constexpr int buildYear = 2020;
    static constexpr int buildMonth = 5;
    static constexpr int buildDay = 15;

private:
    Ui::modalAbout* ui;
};
