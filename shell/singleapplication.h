#pragma once
#include <QApplication>
#include <QSharedMemory>

// The application object that also keeps one instance per working directory: the first instance holds a
// small shared-memory segment and polls it; a later start writes a message into it and exits, and the first
// instance then brings its main window forward.
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv, QString key);
    ~SingleApplication() override;

    bool isRunning() const { return running; }
    bool sendMessage(QString message);

    // The key of the working directory's guard: the directory's path, Base64 of its UTF-8 bytes.
    static QString keyForDirectory(const QString& path);

    // How often the first instance looks for a message; tests shorten it.
    static constexpr int defaultPollInterval = 1000;
    static void setPollInterval(int ms);

public slots:
    void checkForMessage();

private:
    bool running = false;
    QSharedMemory sharedMemory;
};
