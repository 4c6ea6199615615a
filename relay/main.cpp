#include "relaydispatcher.h"
#include "relayoptions.h"
#include "relayserver.h"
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
    if (!relay.start(&error)) {
        relay.log().write(error);
        return exitCannotListen;
    }
    return QCoreApplication::exec();
}
