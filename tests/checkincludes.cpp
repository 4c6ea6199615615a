// Checks that every source file of the libraries compiles on its own, without a unity batch lending it a
// neighbour's includes: each file must reach, through its own includes and theirs, the header of every Qt class and
// of every project class, namespace and free function it names. Far cheaper than compiling each file alone (a few
// seconds for the whole tree, against a second build), it reads the includes as written, every branch of an #if
// taken, so it may miss a header that only some branch brings, never flag one that compiles.
// A header may name a class that only a forward declaration it reaches gives, since it may hold a pointer to it; a
// source that reaches through such a pointer ("idleTimer->start()") needs the class's header all the same.
// Prints every missing header as "file: names X of header, which it does not include" and fails when there is one.
//
//   checkIncludes <source root> <build root> <Qt include root>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMultiHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextStream>
#include <algorithm>

namespace {
// The folders whose files the libraries compile in unity batches; the tests compile one file at a time already.
const QStringList checkedFolders { QStringLiteral("storage"), QStringLiteral("bookstore"), QStringLiteral("sharing"),
    QStringLiteral("resources"), QStringLiteral("shell"), QStringLiteral("fields"), QStringLiteral("workspace"),
    QStringLiteral("catalogue"), QStringLiteral("app"), QStringLiteral("relay"), QStringLiteral("tests/support"),
    QStringLiteral("bench/support") };

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool isSource(const QString& path)
{
    return path.endsWith(QLatin1String(".cpp")) || path.endsWith(QLatin1String(".h"))
        || path.endsWith(QLatin1String(".c"));
}

// The code without comments, string and character literals and preprocessor lines, each replaced by blanks so
// that no word inside them counts as a use.
QString codeOnly(const QString& text)
{
    QString code = text;
    int i = 0;
    const int n = code.size();
    auto blank = [&code](int from, int to) {
        for (int k = from; k < to; ++k)
            if (code.at(k) != QLatin1Char('\n'))
                code[k] = QLatin1Char(' ');
    };
    bool lineStart = true;
    while (i < n) {
        const QChar c = code.at(i);
        if (lineStart && c == QLatin1Char('#')) {
            int end = i;
            while (end < n && code.at(end) != QLatin1Char('\n'))
                end += code.at(end) == QLatin1Char('\\') && end + 1 < n ? 2 : 1;
            blank(i, end);
            i = end;
            continue;
        }
        if (c == QLatin1Char('\n'))
            lineStart = true;
        else if (!c.isSpace())
            lineStart = false;
        if (c == QLatin1Char('/') && i + 1 < n && code.at(i + 1) == QLatin1Char('/')) {
            const int end = code.indexOf(QLatin1Char('\n'), i);
            blank(i, end < 0 ? n : end);
            i = end < 0 ? n : end;
        } else if (c == QLatin1Char('/') && i + 1 < n && code.at(i + 1) == QLatin1Char('*')) {
            const int end = code.indexOf(QLatin1String("*/"), i + 2);
            blank(i, end < 0 ? n : end + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('R') && i + 1 < n && code.at(i + 1) == QLatin1Char('"')
            && (i == 0 || !(code.at(i - 1).isLetterOrNumber() || code.at(i - 1) == QLatin1Char('_')))) {
            const int open = code.indexOf(QLatin1Char('('), i);
            const QString closing = QLatin1Char(')') + code.mid(i + 2, open - i - 2) + QLatin1Char('"');
            const int end = code.indexOf(closing, open);
            const int stop = end < 0 ? n : end + closing.size();
            blank(i, stop);
            i = stop;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            int end = i + 1;
            while (end < n && code.at(end) != c && code.at(end) != QLatin1Char('\n'))
                end += code.at(end) == QLatin1Char('\\') ? 2 : 1;
            blank(i, qMin(end + 1, n));
            i = end + 1;
        } else {
            ++i;
        }
    }
    return code;
}

class IncludeGraph
{
public:
    IncludeGraph(const QString& sourceRoot, const QStringList& generatedDirs, const QString& qtRoot)
        : sourceRoot(sourceRoot), generatedDirs(generatedDirs), qtRoot(qtRoot)
    {
        const QStringList modules = QDir(qtRoot).entryList({ QStringLiteral("Qt*") }, QDir::Dirs);
        for (const QString& module : modules)
            qtModuleDirs.append(qtRoot + QLatin1Char('/') + module);
    }

    // Every file `file` reaches through its includes, itself included.
    QSet<QString> closure(const QString& file)
    {
        QSet<QString> seen { file };
        QStringList queue { file };
        while (!queue.isEmpty()) {
            const QString next = queue.takeLast();
            for (const QString& included : includesOf(next))
                if (!seen.contains(included)) {
                    seen.insert(included);
                    queue.append(included);
                }
        }
        return seen;
    }

    // The Qt classes that have a header of their own (<QTimer>), each with the header it forwards to.
    QHash<QString, QString> qtClassHeaders()
    {
        QHash<QString, QString> headers;
        const QRegularExpression forward(QStringLiteral("#include \"([^\"]+)\""));
        for (const QString& dir : qtModuleDirs) {
            const QStringList names = QDir(dir).entryList({ QStringLiteral("Q*") }, QDir::Files);
            for (const QString& name : names) {
                if (name.contains(QLatin1Char('.')))
                    continue;
                const QRegularExpressionMatch match = forward.match(readFile(dir + QLatin1Char('/') + name));
                if (match.hasMatch())
                    headers.insert(name, QFileInfo(dir + QLatin1Char('/') + match.captured(1)).canonicalFilePath());
            }
        }
        return headers;
    }

private:
    const QStringList& includesOf(const QString& file)
    {
        auto found = edges.constFind(file);
        if (found != edges.constEnd())
            return *found;
        static const QRegularExpression include(
            QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"), QRegularExpression::MultilineOption);
        QStringList resolved;
        const QString dir = QFileInfo(file).absolutePath();
        auto it = include.globalMatch(readFile(file));
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const QString path = resolve(dir, match.captured(2), match.captured(1) == QLatin1String("\""));
            if (!path.isEmpty())
                resolved.append(path);
        }
        return *edges.insert(file, resolved);
    }

    QString resolve(const QString& dir, const QString& name, bool quoted) const
    {
        QStringList places;
        if (quoted)
            places << dir << sourceRoot << generatedDirs;
        places << qtRoot << qtModuleDirs;
        for (const QString& place : qAsConst(places)) {
            const QFileInfo info(place + QLatin1Char('/') + name);
            if (info.isFile())
                return info.canonicalFilePath();
        }
        // The standard library, SQLite, OpenSSL, zlib: not checked.
        return QString();
    }

    QString sourceRoot;
    QStringList generatedDirs;
    QString qtRoot;
    QStringList qtModuleDirs;
    QHash<QString, QStringList> edges;
};

struct Declarations
{
    QSet<QString> defined;
    QSet<QString> forwarded;
};

// What a file declares outside any namespace: classes, structs, enums, aliases, and the namespaces themselves
// (what is inside one is named through it). Members are indented. Free functions are left out: their names
// are too often a local's or a member's too.
Declarations declarationsOf(const QString& code)
{
    static const QRegularExpression type(QStringLiteral(
        "^(?:template\\s*<[^>]*>\\s*)?(?:class|struct|union|enum(?: class| struct)?)\\s+(?:Q_DECL_EXPORT\\s+)?(\\w+)"
        "([^;{]*)([;{]?)"));
    static const QRegularExpression space(QStringLiteral("^namespace\\s+(\\w+)\\s*\\{"));
    static const QRegularExpression alias(QStringLiteral("^using\\s+(\\w+)\\s*="));
    static const QRegularExpression typeDef(QStringLiteral("^typedef\\b[^;]*\\b(\\w+)\\s*;"));
    Declarations found;
    int namespaceDepth = 0;
    const QStringList lines = code.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty() || line.at(0).isSpace())
            continue;
        QRegularExpressionMatch match;
        if ((match = space.match(line)).hasMatch()) {
            found.defined.insert(match.captured(1));
            ++namespaceDepth;
        } else if (line.startsWith(QLatin1String("namespace {"))) {
            ++namespaceDepth;
        } else if (line.startsWith(QLatin1Char('}')) && !line.contains(QLatin1Char(';')) && namespaceDepth > 0) {
            --namespaceDepth;
        } else if ((match = type.match(line)).hasMatch()) {
            if (match.captured(3) == QLatin1String(";") && match.captured(2).trimmed().isEmpty())
                found.forwarded.insert(match.captured(1));
            else if (namespaceDepth == 0)
                found.defined.insert(match.captured(1));
        } else if ((match = typeDef.match(line)).hasMatch() && !line.contains(QLatin1Char('{'))
            && line.startsWith(QLatin1String("typedef struct"))) {
            // A C library's opaque type named ahead of its header.
            found.forwarded.insert(match.captured(1));
        } else if (namespaceDepth == 0
            && ((match = alias.match(line)).hasMatch() || (match = typeDef.match(line)).hasMatch())) {
            found.defined.insert(match.captured(1));
        }
    }
    return found;
}

// The words a file's code names on its own: not a member (after "." or "->"), nor a name inside a scope
// (after "::"), which its scope's own check covers, nor one it declares itself ("friend class X").
QSet<QString> namedWords(const QString& code)
{
    static const QRegularExpression word(QStringLiteral("\\b[A-Za-z_]\\w*"));
    QSet<QString> words;
    auto it = word.globalMatch(code);
    QString previousWord;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        int before = match.capturedStart() - 1;
        while (before >= 0 && code.at(before).isSpace())
            --before;
        const QChar last = before >= 0 ? code.at(before) : QChar();
        const bool isScoped = last == QLatin1Char('.')
            || (last == QLatin1Char(':') && before > 0 && code.at(before - 1) == QLatin1Char(':'))
            || (last == QLatin1Char('>') && before > 0 && code.at(before - 1) == QLatin1Char('-'));
        const bool isDeclared = previousWord == QLatin1String("class") || previousWord == QLatin1String("struct");
        const bool follows = before >= 0 && (last.isLetterOrNumber() || last == QLatin1Char('_'));
        if (!isScoped && !(isDeclared && follows))
            words.insert(match.captured());
        previousWord = match.captured();
    }
    return words;
}
// The names a file gives to its own functions, members, variables and enumerators, which may be spelled as a
// class elsewhere is ("QSqlDatabase bookDb() const", "enum class Role { Host, Client }").
QSet<QString> localNames(const QString& code)
{
    static const QRegularExpression member(
        QStringLiteral("\\b(?!new\\b|return\\b|else\\b|case\\b|delete\\b)\\w+[\\s*&>]+(\\w+)\\s*[(;=]"));
    static const QRegularExpression enumBody(QStringLiteral("\\benum\\b[^{;]*\\{([^}]*)\\}"));
    static const QRegularExpression enumerator(QStringLiteral("(?:^|,)\\s*(\\w+)"));
    QSet<QString> names;
    auto members = member.globalMatch(code);
    while (members.hasNext())
        names.insert(members.next().captured(1));
    auto bodies = enumBody.globalMatch(code);
    while (bodies.hasNext()) {
        auto values = enumerator.globalMatch(bodies.next().captured(1));
        while (values.hasNext())
            names.insert(values.next().captured(1));
    }
    return names;
}

// The pointers a header declares to a class it only forward-declares ("QTimer* idleTimer = nullptr;"), each with
// its class: a source that reaches through one ("idleTimer->start()") needs the class's header, though it never
// names the class itself.
QMultiHash<QString, QString> forwardPointersOf(const QString& code, const QSet<QString>& forwarded)
{
    static const QRegularExpression pointer(QStringLiteral("\\b(\\w+)\\s*\\*\\s*(\\w+)\\s*(?:=[^;]*|\\{[^;]*\\})?;"));
    QMultiHash<QString, QString> pointers;
    auto it = pointer.globalMatch(code);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (forwarded.contains(match.captured(1)))
            pointers.insert(match.captured(2), match.captured(1));
    }
    return pointers;
}

// The names a file reaches through ("name->"), each once.
QSet<QString> dereferencedNames(const QString& code)
{
    static const QRegularExpression through(QStringLiteral("\\b(\\w+)\\s*->"));
    QSet<QString> names;
    auto it = through.globalMatch(code);
    while (it.hasNext())
        names.insert(it.next().captured(1));
    return names;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        out << "usage: checkIncludes <source root> <build root> <Qt include root>\n";
        return 2;
    }
    const QString sourceRoot = QFileInfo(args.at(1)).canonicalFilePath();
    const QString buildRoot = QFileInfo(args.at(2)).canonicalFilePath();
    const QString qtRoot = QFileInfo(args.at(3)).canonicalFilePath();
    if (sourceRoot.isEmpty() || buildRoot.isEmpty() || !QDir(qtRoot + QStringLiteral("/QtCore")).exists()) {
        out << "checkIncludes: a root folder is missing\n";
        return 2;
    }

    // The forms' generated headers (ui_*.h), where AUTOUIC writes them.
    QStringList generatedDirs;
    QDirIterator autogen(buildRoot, { QStringLiteral("include*") }, QDir::Dirs, QDirIterator::Subdirectories);
    while (autogen.hasNext()) {
        const QString dir = autogen.next();
        if (dir.contains(QLatin1String("_autogen/")))
            generatedDirs.append(dir);
    }

    QStringList files;
    for (const QString& folder : checkedFolders) {
        QDirIterator it(sourceRoot + QLatin1Char('/') + folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QFileInfo(it.next()).canonicalFilePath();
            if (isSource(path))
                files.append(path);
        }
    }
    std::sort(files.begin(), files.end());

    IncludeGraph graph(sourceRoot, generatedDirs, qtRoot);
    const QHash<QString, QString> qtHeaders = graph.qtClassHeaders();

    // Every project header, with what it declares; every source file's code once.
    QHash<QString, QString> code;
    QHash<QString, Declarations> declared;
    QHash<QString, QStringList> headersDefining;
    // Other build folders beside the checked one (a sanitizer's, another compiler's) hold generated copies.
    QStringList buildRoots { buildRoot + QLatin1Char('/') };
    for (const QFileInfo& dir : QDir(sourceRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(dir.filePath() + QStringLiteral("/CMakeCache.txt")))
            buildRoots.append(dir.canonicalFilePath() + QLatin1Char('/'));
    const auto isBuilt = [&buildRoots](const QString& path) {
        return std::any_of(
            buildRoots.cbegin(), buildRoots.cend(), [&path](const QString& root) { return path.startsWith(root); });
    };
    QDirIterator all(sourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString path = QFileInfo(all.next()).canonicalFilePath();
        if (!isSource(path) || isBuilt(path) || path.contains(QLatin1String("/.")))
            continue;
        code.insert(path, codeOnly(readFile(path)));
        declared.insert(path, declarationsOf(code.value(path)));
        if (path.endsWith(QLatin1String(".h")))
            for (const QString& name : qAsConst(declared[path].defined))
                headersDefining[name].append(path);
    }

    int missing = 0;
    for (const QString& file : qAsConst(files)) {
        const QSet<QString> reached = graph.closure(file);
        const bool isHeader = file.endsWith(QLatin1String(".h"));
        QSet<QString> forwarded;
        if (isHeader)
            for (const QString& path : reached) {
                if (!declared.contains(path))
                    declared.insert(path, declarationsOf(codeOnly(readFile(path))));
                forwarded.unite(declared.value(path).forwarded);
            }
        const QSet<QString> ownNames = declared.value(file).defined + localNames(code.value(file));
        QStringList faults;
        for (const QString& name : namedWords(code.value(file))) {
            if (ownNames.contains(name) || forwarded.contains(name))
                continue;
            QStringList homes;
            const auto qtHeader = qtHeaders.constFind(name);
            if (qtHeader != qtHeaders.constEnd())
                homes.append(*qtHeader);
            else
                homes = headersDefining.value(name);
            if (homes.isEmpty())
                continue;
            if (std::none_of(
                    homes.cbegin(), homes.cend(), [&reached](const QString& h) { return reached.contains(h); }))
                faults.append(
                    QStringLiteral("names %1 of %2, which it does not include")
                        .arg(name,
                            qtHeader != qtHeaders.constEnd() ? QLatin1Char('<') + name + QLatin1Char('>')
                                                             : QDir(sourceRoot).relativeFilePath(homes.first())));
        }
        if (!isHeader) {
            QMultiHash<QString, QString> pointers;
            for (const QString& path : reached) {
                if (path != file && path.endsWith(QLatin1String(".h")) && code.contains(path))
                    pointers.unite(forwardPointersOf(code.value(path), declared.value(path).forwarded));
            }
            const auto homesOf = [&](const QString& type) {
                const auto qtHeader = qtHeaders.constFind(type);
                return qtHeader != qtHeaders.constEnd() ? QStringList { *qtHeader } : headersDefining.value(type);
            };
            const auto isReached = [&](const QString& type) {
                const QStringList homes = homesOf(type);
                return homes.isEmpty()
                    || std::any_of(homes.cbegin(), homes.cend(), [&](const QString& h) { return reached.contains(h); });
            };
            // A name that several headers give to pointers of different classes passes when one of them is reached.
            for (const QString& name : dereferencedNames(code.value(file))) {
                const QList<QString> types = pointers.values(name);
                if (types.isEmpty() || std::any_of(types.cbegin(), types.cend(), isReached))
                    continue;
                const QString& type = types.first();
                const QString home = qtHeaders.contains(type)
                    ? QLatin1Char('<') + type + QLatin1Char('>')
                    : QDir(sourceRoot).relativeFilePath(homesOf(type).first());
                faults.append(QStringLiteral("reaches through %1, a %2 its headers only declare, without %3")
                                  .arg(name, type, home));
            }
        }
        faults.sort();
        for (const QString& fault : qAsConst(faults))
            out << QDir(sourceRoot).relativeFilePath(file) << ": " << fault << '\n';
        missing += faults.size();
    }
    if (missing > 0) {
        out << "checkIncludes: " << missing << " name(s) used without their header\n";
        return 1;
    }
    out << "checkIncludes: " << files.size() << " files, each includes the header of every class it names\n";
    return 0;
}
