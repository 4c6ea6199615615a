// Drags files from a window of its own onto a point of the screen, as a file manager does: the button goes down on
// the window, the pointer moves past the drag distance and the platform's drag loop runs; inside it, the pointer
// goes to the point, rests there until the window under it takes the drag (or a user would give up), and the button
// comes up. Arguments: the point's x and y on the screen, then the files. It says "ready" once its window is shown,
// drags on a line of its standard input, says what the drag ended in ("copy", "ignore"), and ends on the next line.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <QtTest>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

constexpr int sourceSide = 80;
// How long a user waits for the window under the pointer to take the drag before letting go.
constexpr int patienceMs = 3000;

class FileSource : public QWidget
{
public:
    FileSource(const QList<QUrl>& files, const QPoint& target) : files(files), target(target) { }

    QString ending = QStringLiteral("none");

protected:
    void mouseMoveEvent(QMouseEvent*) override
    {
        if (isDragging)
            return;
        isDragging = true;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(files);
        drag->setMimeData(data);
        bool isTaken = false;
        QObject::connect(
            drag, &QDrag::actionChanged, [&isTaken](Qt::DropAction action) { isTaken = action != Qt::IgnoreAction; });
        QWindow* handle = windowHandle();
        const QPoint there = handle->mapFromGlobal(target);
        // The drag loop runs inside exec(): the pointer goes on from a timer, as the user's hand does.
        QTimer::singleShot(0, [&] {
            QTest::mouseMove(handle, there - QPoint(0, 2));
            QTest::mouseMove(handle, there);
            static_cast<void>(QTest::qWaitFor([&isTaken] { return isTaken; }, patienceMs));
            QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, there);
        });
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        ending = action == Qt::CopyAction ? QStringLiteral("copy") : QStringLiteral("ignore");
    }

private:
    QList<QUrl> files;
    QPoint target;
    bool isDragging = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    constexpr int firstFile = 3;
    if (arguments.size() <= firstFile)
        return 2;
    QList<QUrl> files;
    for (int i = firstFile; i < arguments.size(); ++i)
        files << QUrl::fromLocalFile(arguments.at(i));
    const QPoint target(arguments.at(1).toInt(), arguments.at(2).toInt());
    FileSource source(files, target);
    // In the screen's far corner, away from the window it drags onto.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    source.setGeometry(screen.right() - 2 * sourceSide, screen.bottom() - 2 * sourceSide, sourceSide, sourceSide);
    source.show();
    if (!QTest::qWaitForWindowExposed(&source))
        return 3;
    std::cout << "ready" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line))
        return 4;
    QWindow* handle = source.windowHandle();
    const QPoint from(sourceSide / 2, sourceSide / 2);
    // The drag's start and the crossings of its pointer grab read the pointer where the system has it. Left on
    // this window, the pointer took the drag back here from the target, late on a loaded machine, between the
    // target's answer and the drop, which then reached a target that had been left and entered again without a
    // position: Qt drops it there as one with no target. The pointer rests on the target instead.
    QCursor::setPos(target);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, from);
    const int distance = QApplication::startDragDistance() + 1;
    // The drag runs inside the handling of this move.
    QTest::mouseMove(handle, from + QPoint(distance, distance));
    std::cout << source.ending.toStdString() << std::endl;
    // The window that took the drop reads the files' names from here after the drop: the source stays until it is
    // told to go, as a file manager does.
    QSocketNotifier told(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&told, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
    return application.exec();
}
