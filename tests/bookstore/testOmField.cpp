/*
 * Checks which type numbers omField::create() turns into an object and what a fresh object holds.
 * Types 1 to 6 and 8 give one, and other numbers tried give null. Objects built directly through a
 * constructor are compared with these, since the base class carries the type -1.
 */
#include "bookstore/omfield.h"
#include <QtTest>
#include <memory>

// Field objects: one class per type, told apart by `type`, with the event and number extras at their start values.
class testOmField : public QObject
{
    Q_OBJECT
private slots:
    void createGivesTheSubclassOfEachType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isMade");
        QTest::newRow("0") << 0 << false;
        for (int type = 1; type <= 6; ++type)
            QTest::addRow("type %d", type) << type << true;
        QTest::newRow("file") << 7 << false;
        QTest::newRow("event") << 8 << true;
        QTest::newRow("9") << 9 << false;
        QTest::newRow("negative") << -1 << false;
    }

    void createGivesTheSubclassOfEachType()
    {
        QFETCH(int, type);
        QFETCH(bool, isMade);
        // The object comes back without a parent, so nothing else deletes it and the caller has to
        // own it.
        std::unique_ptr<omField> field(omField::create(type));
        QCOMPARE(field != nullptr, isMade);
        // For the types that give null the comparison above was the whole test.
        if (!field)
            return;
        QCOMPARE(field->type, type);
        QVERIFY(field->name.isEmpty() && field->value.isEmpty() && field->color.isEmpty());
        QVERIFY(field->parent() == nullptr);
        QObject* object = field.get();
        QVERIFY(qobject_cast<omField*>(object) != nullptr);
        // The subclasses report the base's class name, as they have no Q_OBJECT of their own. Code
        // that needs the kind of a field therefore has to look at `type` or use dynamic_cast;
        // qobject_cast cannot tell them apart.
        QCOMPARE(QString::fromLatin1(field->metaObject()->className()), QStringLiteral("omField"));
    }

    void eventAndNumberExtrasStartAtTheColumnDefaults()
    {
        std::unique_ptr<omField> made(omField::create(8));
        // Gives null if type 8 were made as another class, which the check of `type` alone would
        // not notice.
        auto* event = dynamic_cast<omEventField*>(made.get());
        QVERIFY(event);
        QCOMPARE(event->state, 1);
        QCOMPARE(event->actual, 1);
        QCOMPARE(event->actualUnit, 1);
        QCOMPARE(event->repeat, 0);
        QCOMPARE(event->remindIn, 0);
        QCOMPARE(event->remindInUnit, 0);
        QVERIFY(event->eventDate.isEmpty() && event->eventTime.isEmpty());

        omNumberField number(QStringLiteral("Sum"), QStringLiteral("12"));
        QCOMPARE(number.extra, 0);
        QCOMPARE(number.name, QStringLiteral("Sum"));
        QCOMPARE(number.value, QStringLiteral("12"));
        QVERIFY(number.color.isEmpty());
    }

    void baseObjectsHaveNoType()
    {
        omField empty;
        // create(-1) gives null, so this value never collides with a type that can be made.
        QCOMPARE(empty.type, -1);
        omField filled(QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("#ff0000"));
        QCOMPARE(filled.type, -1);
        QCOMPARE(filled.color, QStringLiteral("#ff0000"));
    }
};

QTEST_GUILESS_MAIN(testOmField)
#include "testOmField.moc"
