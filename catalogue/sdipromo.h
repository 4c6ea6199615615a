#pragma once
#include <QDate>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <functional>

class MainWindow;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QUrl;
class WindowServices;
class Ui_sdiPromo;

// The home page: the maker's page of news in the interface language, fetched at most once a day and kept in
// the program settings, with the images it shows kept in a folder of the program's own; the page built into
// the program when the maker's server cannot be reached.
class sdiPromo : public QWidget
{
    Q_OBJECT
public:
    explicit sdiPromo(MainWindow* mainWindow);
    ~sdiPromo() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Seams for tests: the enciphered address (a format taking the language code), the time one page download
    // may take, today's date, how a link reaches the desktop.
    static inline QString encipheredAddress;
    static inline int replyTimeoutMs = 10000;
    static inline std::function<QDate()> today = [] { return QDate::currentDate(); };
    static inline std::function<bool(const QUrl&)> openUrl;

    // The folder of the page's images: beside the program settings, not the shared temporary folder.
    static QString imageFolder();

    Ui_sdiPromo* ui;
    WindowServices& services;
    QString html;
    QNetworkReply* reply = nullptr;
    QTimer* replyTimer;
    QNetworkAccessManager* imageManager;
    QHash<QString, QString> images;
    // The image addresses in the order of the page.
    QStringList imageOrder;
    int imageIndex = 0;
    quint8 attempts = 0;

    static constexpr int maxAttempts = 2;
    // A page or an image larger than this is not the maker's: its download is given up.
    static constexpr qint64 maxPageBytes = 1024 * 1024;
    static constexpr qint64 maxImageBytes = 8 * 1024 * 1024;

public slots:
    void timerReplyTimeout();
    void downloadFinished(QNetworkReply* reply);
    void downloadImageFinished(QNetworkReply* reply);

private:
    QUrl pageUrl() const;
    void download();
    void showBuiltInPage();
    void saveCache();
    void showPage();
    void loadImages();
    void requestImage();
    void linkClicked(const QUrl& url);
};
