#include "relaydispatcher.h"
#include "relayoptions.h"
#include "relayserver.h"
#include "relaysignals.h"
#include <QCoreApplication>
#include <cstdio>

namespace {
constexpr int exitBadOptions = 2;
constexpr int exitCannotListen = 3;

void mainPrint(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (!bytes.endsWith('\n'))
        std::fputc('\n', stream);
}
} // namespace

int main(int argc, char* argv[])
{
    // Before the application, which would make a loop of Qt's own.
    QCoreApplication::setEventDispatcher(new RelayDispatcher);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("relay"));
    RelayOptions options;
    QString error;
    bool isHelp = false;
    if (!RelayOptions::parse(QCoreApplication::arguments(), &options, &error, &isHelp)) {
        mainPrint(isHelp ? stdout : stderr, error);
        return isHelp ? 0 : exitBadOptions;
    }
    // The caps on connections and books stay within the descriptors the process may open, raised as far as it may.
    options.descriptorLimit = RelayOptions::takeDescriptorLimit();
    RelayServer relay(options);
    // In place before the log says the relay listens, which is when an operator or a service manager may signal.
    RelaySignals signalsSent;
    if (!relay.start(&error)) {
        relay.log().write(error);
        return exitCannotListen;
    }
    if (!signalsSent.isWatching())
        relay.log().write(
            QStringLiteral("signals cannot be watched: SIGTERM, SIGINT and SIGHUP end the relay at once"));
    QObject::connect(&signalsSent, &RelaySignals::stopAsked, &relay, [&relay](const QString& name) {
        relay.log().write(QStringLiteral("%1: stopping").arg(name));
        relay.stop();
        QCoreApplication::quit();
    });
    QObject::connect(&signalsSent, &RelaySignals::logReopenAsked, &relay,
        [&relay](const QString& name) { relay.log().reopen(name); });
    return QCoreApplication::exec();
}
