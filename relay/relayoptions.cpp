/*
 * Fills a RelayOptions in layers: the defaults it arrives with, then the settings file named by
 * `--config`, then the command line. `parse` drives this, and both sources end in `optionsApply`,
 * so a value is judged by the same rules wherever it was written. One table names the options for
 * both sources, and a row's position in it is the number by which the rest of the code knows the
 * option. A settings file is checked as raw lines first, then by group and key, and only then
 * applied. The clock and the descriptor limit at the end stand apart from the parsing.
 */
#include "relayoptions.h"
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTextCodec>
#include <algorithm>
#include <limits>
#include <sys/resource.h>

namespace {
const QString optionsGroup = QStringLiteral("Relay");
constexpr quint16 optionsLargestPort = 65535;

// One option of the command line and its key in the settings file.
struct OptionName
{
    // Without the leading dashes, which the parser expects to be left out; the error text in
    // `parse` puts them back.
    const char* argument;
    // Matched with its exact case; another casing is refused with a hint by `optionsCheckKeys`.
    const char* key;
    const char* description;
    // Null marks a flag: on the command line it takes no value and its presence counts as "true",
    // while in the settings file it is still written with one, as in Verbose=yes.
    const char* valueName;
};

// The order is that of the usage text.
const OptionName optionsTable[] = {
    { "listen", "Listen", "Address to listen on (default: every address).", "address" },
    { "port", "Port", "Port of the relay, where every host and client begins (default: 95).", "port" },
    { "book-ports", "BookPorts", "Ports for the books' own listeners, as FIRST-LAST (default: any free port).",
        "range" },
    { "host-port-per-book", "HostPortPerBook", "Move each book's host to a port of its own after registering.",
        nullptr },
    { "max-books", "MaxBooks",
        "Most books registered at once, within the descriptors the process may open (default: 1000).", "count" },
    { "max-books-per-address", "MaxBooksPerAddress",
        "Most books registered from one address (an IPv6 /64), those waiting for their host included (default: 16).",
        "count" },
    { "max-clients-per-book", "MaxClientsPerBook", "Most logged-in clients of one book at once (default: 200).",
        "count" },
    { "max-pending-per-book", "MaxPendingClientsPerBook",
        "Most clients of one book that have not logged in, at once (default: 64).", "count" },
    { "max-pending-per-address", "MaxPendingClientsPerAddress",
        "Most clients of one book from one address that have not logged in, at once (default: 8).", "count" },
    { "max-connections", "MaxConnections",
        "Most connections open at once, within the descriptors the process may open (default: 4000).", "count" },
    { "max-connections-per-address", "MaxConnectionsPerAddress",
        "Most connections from one address (an IPv6 /64) open at once, logged-in clients aside (default: 64).",
        "count" },
    { "max-frame-mib", "MaxFrameMiB", "Largest frame of a host or a logged-in client, in MiB (default: 256).", "MiB" },
    { "max-unsent-mib", "MaxUnsentMiB",
        "MiB written to connections that they have not read yet, in all; past it senders wait (default: 256).", "MiB" },
    { "max-unsent-per-address-mib", "MaxUnsentPerAddressMiB",
        "The same for the connections of one address (an IPv6 /64) (default: 64).", "MiB" },
    { "max-unsent-per-connection-mib", "MaxUnsentPerConnectionMiB",
        "The same for one connection; past it its requests wait too (default: 32).", "MiB" },
    { "unread-time", "UnreadSeconds",
        "Seconds after which a connection that reads none of what waits for it is closed (default: 30).", "seconds" },
    { "host-silence", "HostSilenceSeconds", "Seconds after which a silent host is taken as gone (default: 45).",
        "seconds" },
    { "host-grace", "HostGraceSeconds", "Seconds a book waits for its host to come back (default: 120).", "seconds" },
    { "login-time", "LoginSeconds", "Seconds a client has to log in (default: 60).", "seconds" },
    { "silent-time", "SilentSeconds", "Seconds a connection that has sent nothing is kept (default: 10).", "seconds" },
    { "log", "Log", "Append the log to this file (default: the standard error stream).", "file" },
    { "verbose", "Verbose", "Also log every frame that is dropped.", nullptr },
};

// Each enumerator is the position of its row in `optionsTable`, so both lists must keep the same
// order: a row moved alone would send its value to another option's field. A new option needs a
// row, an enumerator at the same place before `optCount`, and a case in `optionsApply`.
enum OptionIndex {
    optListen,
    optPort,
    optBookPorts,
    optHostPortPerBook,
    optMaxBooks,
    optMaxBooksPerAddress,
    optMaxClients,
    optMaxPendingPerBook,
    optMaxPendingPerAddress,
    optMaxConnections,
    optMaxConnectionsPerAddress,
    optMaxFrame,
    optMaxUnsent,
    optMaxUnsentPerAddress,
    optMaxUnsentPerConnection,
    optUnreadTime,
    optHostSilence,
    optHostGrace,
    optLoginTime,
    optSilentTime,
    optLog,
    optVerbose,
    optCount
};

// Reads a whole number from 1 to `largest`, both included, with blanks around it ignored. Zero, a
// sign of minus, trailing letters and a number too large for an int all fail, and `value` then
// keeps what it had, so a default survives a refused text.
bool optionsPositive(const QString& text, int largest, int* value)
{
    bool isNumber = false;
    const int number = text.trimmed().toInt(&isNumber);
    if (!isNumber || number <= 0 || number > largest)
        return false;
    *value = number;
    return true;
}

// A time given in whole seconds, up to a day, kept in milliseconds.
bool optionsSeconds(const QString& text, int* ms)
{
    // 86400 seconds become 86400000 ms, well within an int, so the multiplication below cannot
    // overflow.
    constexpr int largestSeconds = 24 * 60 * 60;
    int seconds = 0;
    if (!optionsPositive(text, largestSeconds, &seconds))
        return false;
    *ms = seconds * RelayOptions::msPerSecond;
    return true;
}

// An amount given in whole MiB, up to 64 GiB, kept in bytes.
bool optionsMiB(const QString& text, qint64* bytes)
{
    // 65536 MiB are 2^36 bytes, more than 32 bits hold; hence the widening to qint64 before the
    // multiplication and not after it.
    constexpr int largestMiB = 64 * 1024;
    int mib = 0;
    if (!optionsPositive(text, largestMiB, &mib))
        return false;
    *bytes = qint64(mib) * RelayOptions::bytesPerMiB;
    return true;
}

// Accepts 0 as well, since it only checks that the number fits a port; callers for which 0 has no
// use refuse it themselves. A minus sign fails in the unsigned conversion, and 65536 fails the
// comparison before the cast could wrap it to 0.
bool optionsPort(const QString& text, quint16* port)
{
    bool isNumber = false;
    const uint number = text.trimmed().toUInt(&isNumber);
    if (!isNumber || number > optionsLargestPort)
        return false;
    *port = quint16(number);
    return true;
}

// Takes 1, true, yes and 0, false, no in any case. Other words, "on" and the empty text among
// them, are refused and leave the flag as it was.
bool optionsFlag(const QString& text, bool* flag)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("yes")) {
        *flag = true;
        return true;
    }
    if (value == QLatin1String("0") || value == QLatin1String("false") || value == QLatin1String("no")) {
        *flag = false;
        return true;
    }
    return false;
}

// Applies one value; false when it is not one the option takes.
bool optionsApply(int index, const QString& value, RelayOptions* options)
{
    // Shared ceiling of the options that count books, clients or connections; sizes and times have
    // limits of their own.
    constexpr int largestCount = 1000000;
    int number = 0;
    switch (index) {
    case optListen: {
        // The constructor reads only a literal IPv4 or IPv6 address and looks up no names, so a
        // host name gives a null address and is refused.
        const QHostAddress address(value.trimmed());
        if (address.isNull())
            return false;
        options->listenAddress = address;
        return true;
    }
    case optPort: {
        // Port 0 would have the system pick one, which no host or client could know.
        quint16 port = 0;
        if (!optionsPort(value, &port) || port == 0)
            return false;
        options->port = port;
        return true;
    }
    case optBookPorts: {
        // "40000-40099" gives two parts and sets 40000 and 40099; "40000" gives one part and
        // "1-2-3" three, and both are refused. Blanks around the dash are fine because
        // `optionsPort` trims each part, and equal ends make a range of one port.
        const QStringList parts = value.split(QLatin1Char('-'));
        quint16 first = 0;
        quint16 last = 0;
        if (parts.size() != 2 || !optionsPort(parts.at(0), &first) || !optionsPort(parts.at(1), &last) || first == 0
            || last < first)
            return false;
        // Both ends are stored only after the whole range has passed, so a refused value never
        // leaves a new first port beside an old last one.
        options->firstBookPort = first;
        options->lastBookPort = last;
        return true;
    }
    case optHostPortPerBook:
        return optionsFlag(value, &options->isHostPortPerBook);
    case optMaxBooks:
        return optionsPositive(value, largestCount, &options->maxBooks);
    case optMaxBooksPerAddress:
        return optionsPositive(value, largestCount, &options->maxBooksPerAddress);
    case optMaxClients:
        return optionsPositive(value, largestCount, &options->maxClientsPerBook);
    case optMaxPendingPerBook:
        return optionsPositive(value, largestCount, &options->maxPendingClientsPerBook);
    case optMaxPendingPerAddress:
        return optionsPositive(value, largestCount, &options->maxPendingClientsPerAddress);
    case optMaxConnections:
        return optionsPositive(value, largestCount, &options->maxConnections);
    case optMaxConnectionsPerAddress:
        return optionsPositive(value, largestCount, &options->maxConnectionsPerAddress);
    case optMaxFrame:
        // The limit of 1024 MiB also keeps the product below in range: 1024 times 1048576 is 2^30,
        // which a quint32 holds.
        if (!optionsPositive(value, int(RelayOptions::largestFrameMiB), &number))
            return false;
        options->maxFrame = quint32(number) * RelayOptions::bytesPerMiB;
        return true;
    case optMaxUnsent:
        return optionsMiB(value, &options->maxUnsent);
    case optMaxUnsentPerAddress:
        return optionsMiB(value, &options->maxUnsentPerAddress);
    case optMaxUnsentPerConnection:
        return optionsMiB(value, &options->maxUnsentPerConnection);
    case optUnreadTime:
        return optionsSeconds(value, &options->unreadTimeoutMs);
    case optHostSilence:
        return optionsSeconds(value, &options->hostSilenceMs);
    case optHostGrace:
        return optionsSeconds(value, &options->hostGraceMs);
    case optLoginTime:
        return optionsSeconds(value, &options->loginTimeoutMs);
    case optSilentTime:
        return optionsSeconds(value, &options->silentTimeoutMs);
    case optLog:
        options->logPath = value.trimmed();
        // An empty path stands for the standard error stream, so a blank value is reported as not
        // valid instead of passing for a file name.
        return !options->logPath.isEmpty();
    case optVerbose:
        return optionsFlag(value, &options->isVerbose);
    // An index without a case above refuses every value.
    default:
        return false;
    }
}
// The index of the option whose settings key is `key`, -1 when none; `spelt` gets the key of one that differs
// from it only in case.
int optionsIndexOfKey(const QString& key, QString* spelt)
{
    for (int i = 0; i < optCount; ++i) {
        const QString known = QLatin1String(optionsTable[i].key);
        if (key == known)
            return i;
        // The search goes on after a near match, as only an exact one counts: "port" returns -1
        // with `spelt` set to "Port", while "Prt" returns -1 and leaves `spelt` untouched.
        if (key.compare(known, Qt::CaseInsensitive) == 0)
            *spelt = known;
    }
    return -1;
}

// The settings file is text of settings (Key=value), groups ([Relay]), comments (; or #) and blank lines. Whatever
// else it holds QSettings passes over without a word, as it takes keys of any name in any group: a relay started
// on its defaults for a misspelt key would listen where no host looks for it. So whatever the relay would not
// read is refused, naming the file and the line, the group or the key.
bool optionsCheckLines(const QString& path, const QByteArray& bytes, QString* error)
{
    const QByteArray utf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");
    QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    // Splitting at the line feed alone also serves files with CRLF ends, as the carriage return
    // left on each line is trimmed off below before control characters are looked for.
    const QList<QByteArray> lines = (bytes.startsWith(utf8Mark) ? bytes.mid(utf8Mark.size()) : bytes).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // A new decoder state for every line, so that invalid bytes are counted against the line
        // that holds them and the error names the right one.
        QTextCodec::ConverterState state;
        const QString line = utf8->toUnicode(lines.at(i).constData(), lines.at(i).size(), &state).trimmed();
        const bool isText = state.invalidChars == 0 && std::none_of(line.cbegin(), line.cend(), [](QChar c) {
            return c.category() == QChar::Other_Control && c != QLatin1Char('\t');
        });
        if (!isText) {
            *error = QStringLiteral("%1: line %2 is not text.").arg(path, QString::number(i + 1));
            return false;
        }
        const bool isComment = line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
        const bool isGroup = line.startsWith(QLatin1Char('[')) && line.contains(QLatin1Char(']'));
        const int equals = line.indexOf(QLatin1Char('='));
        // "Port 95" has no equals sign (-1) and "=95" has nothing before it (0), so neither is a
        // setting. Whether the name is a known one is left to `optionsCheckKeys`.
        const bool isSetting = equals > 0 && !line.left(equals).trimmed().isEmpty();
        if (!isComment && !isGroup && !isSetting) {
            *error = QStringLiteral("%1: line %2 is neither a setting (Key=value), a group ([Relay]) nor a comment.")
                         .arg(path, QString::number(i + 1));
            return false;
        }
    }
    return true;
}

// Every key stands in the group [Relay] and is one of the relay's.
bool optionsCheckKeys(const QString& path, QSettings& file, QString* error)
{
    // Read before any group is entered, so these are the keys at the top level. QSettings also
    // puts the keys of a [General] section there, so they are refused here too.
    const QStringList outside = file.childKeys();
    if (!outside.isEmpty()) {
        *error
            = QStringLiteral("%1: the key %2 stands outside the group [%3].").arg(path, outside.first(), optionsGroup);
        return false;
    }
    for (const QString& group : file.childGroups()) {
        if (group == optionsGroup)
            continue;
        *error = group.compare(optionsGroup, Qt::CaseInsensitive) == 0
            ? QStringLiteral("%1: the group [%2] is not the relay's: it is spelt [%3].").arg(path, group, optionsGroup)
            : QStringLiteral("%1: the group [%2] is not the relay's, whose settings stand in the group [%3].")
                  .arg(path, group, optionsGroup);
        return false;
    }
    file.beginGroup(optionsGroup);
    const QStringList keys = file.allKeys();
    // The group must be left again: `optionsReadFile` enters it itself afterwards, and groups
    // nest, so its lookups would otherwise go to Relay/Relay.
    file.endGroup();
    for (const QString& key : keys) {
        // Fresh for every key, so that a near match of one key cannot turn up in the error of
        // another.
        QString spelt;
        if (optionsIndexOfKey(key, &spelt) >= 0)
            continue;
        *error = spelt.isEmpty()
            ? QStringLiteral("%1: the key %2 is not a setting of the relay.").arg(path, key)
            : QStringLiteral("%1: the key %2 is not a setting of the relay: it is spelt %3.").arg(path, key, spelt);
        return false;
    }
    return true;
}

// The options of the settings file at `path`; false with `error` when the file cannot be read, holds what is not a
// setting of the relay, or a value that the setting does not take.
bool optionsReadFile(const QString& path, RelayOptions* options, QString* error)
{
    // Far beyond any settings file of the relay.
    constexpr qint64 largestFileBytes = 1024 * 1024;
    const QFileInfo info(path);
    // Checked by hand because QSettings takes a missing file for an empty one and reports no
    // error, which would start the relay on its defaults.
    if (!info.exists()) {
        *error = QStringLiteral("The settings file %1 does not exist.").arg(path);
        return false;
    }
    if (!info.isFile()) {
        *error = info.isDir() ? QStringLiteral("The settings file %1 is a folder, not a file.").arg(path)
                              : QStringLiteral("The settings file %1 is not a file.").arg(path);
        return false;
    }
    QFile text(path);
    if (!text.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The settings file %1 cannot be read: %2.").arg(path, text.errorString());
        return false;
    }
    // The size is compared before `readAll`, so that a wrong path to some huge file is not loaded
    // into memory first.
    if (text.size() > largestFileBytes) {
        *error = QStringLiteral("The settings file %1 is too large for a settings file.").arg(path);
        return false;
    }
    const QByteArray bytes = text.readAll();
    // `readAll` has no failure result of its own and returns the bytes it got; only the error
    // state tells a short read from a complete one.
    if (text.error() != QFileDevice::NoError) {
        *error = QStringLiteral("The settings file %1 cannot be read: %2.").arg(path, text.errorString());
        return false;
    }
    // The raw lines have to be checked ahead of QSettings, which no longer shows the lines it
    // skipped.
    if (!optionsCheckLines(path, bytes, error))
        return false;
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        *error = QStringLiteral("The settings file %1 cannot be read as settings.").arg(path);
        return false;
    }
    if (!optionsCheckKeys(path, file, error))
        return false;
    file.beginGroup(optionsGroup);
    for (int i = 0; i < optCount; ++i) {
        const QString key = QLatin1String(optionsTable[i].key);
        // A key that is absent leaves the field as it was, while one with nothing after the equals
        // sign is present and goes to `optionsApply`, which refuses the empty text.
        if (!file.contains(key))
            continue;
        const QVariant stored = file.value(key);
        // A list-valued entry (a comma in the value) reads as a list; the ranges and addresses take no commas.
        const QString value
            = stored.type() == QVariant::StringList ? stored.toStringList().join(QLatin1Char(',')) : stored.toString();
        if (!optionsApply(i, value, options)) {
            *error = QStringLiteral("%1: the value of %2 is not valid.").arg(path, key);
            return false;
        }
    }
    return true;
}
} // namespace

// A clock set in the options takes precedence; an empty std::function tests false and leads to the
// process clock.
qint64 RelayOptions::now() const
{
    return clock ? clock() : processMs();
}

qint64 RelayOptions::processMs()
{
    // Initialised once, by the first call, even when threads race for it. Time therefore counts
    // from that call, and the values mean something only as differences between two readings.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

// False means either a failure or a request for the usage, and `isHelp` tells them apart. Values
// are written to `options` as they are accepted, so after a failure it may hold some of the new
// settings and should not be used.
bool RelayOptions::parse(const QStringList& arguments, RelayOptions* options, QString* error, bool* isHelp)
{
    *isHelp = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Relay of Pelvanor's network books: hosts register their books here, and users outside the "
                       "host's network reach them through it."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
        QStringLiteral("Read the options from this settings file (group [Relay]) first."), QStringLiteral("file"));
    parser.addOption(configOption);
    QList<QCommandLineOption> commandOptions;
    for (const OptionName& name : optionsTable) {
        // Appended in table order, so that `commandOptions.at(i)` in the loop below belongs to row
        // i of the table.
        commandOptions << (name.valueName
                ? QCommandLineOption(
                    QLatin1String(name.argument), QLatin1String(name.description), QLatin1String(name.valueName))
                : QCommandLineOption(QLatin1String(name.argument), QLatin1String(name.description)));
        parser.addOption(commandOptions.last());
    }
    // `parse` is used rather than `process`, which would print its message and end the program
    // itself; here the caller gets the text and decides.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Looked at before the stray arguments and the settings file, so that the usage can be shown
    // even when those are wrong.
    if (parser.isSet(helpOption)) {
        *isHelp = true;
        *error = parser.helpText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    // The file has to come before the loop below, as a later value overwrites an earlier one: with
    // Port=4000 in the file and `--port 5000`, the relay gets 5000.
    if (parser.isSet(configOption) && !optionsReadFile(parser.value(configOption), options, error))
        return false;
    for (int i = 0; i < optCount; ++i) {
        if (!parser.isSet(commandOptions.at(i)))
            continue;
        // A flag can only be turned on from here; without it, the setting of the file or the
        // default stands. An option given twice counts with its last value.
        const QString value = optionsTable[i].valueName ? parser.value(commandOptions.at(i)) : QStringLiteral("true");
        if (!optionsApply(i, value, options)) {
            *error = QStringLiteral("The value of --%1 is not valid.").arg(QLatin1String(optionsTable[i].argument));
            return false;
        }
    }
    return true;
}

int RelayOptions::takeDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // A process may raise its soft limit up to the hard one without special rights. With 1024 soft
    // and 4096 hard, 4096 is returned if the system agrees and 1024 if it does not.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Where the hard limit is unlimited, the system may still refuse so many; the soft one then stays.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    constexpr rlim_t largest = rlim_t(std::numeric_limits<int>::max());
    // The result is an int, while rlim_t may hold far more, so no limit and anything beyond an int
    // both become the largest int. That keeps 0 free to mean that the limit could not be read.
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > largest ? std::numeric_limits<int>::max()
                                                                       : int(limit.rlim_cur);
}
