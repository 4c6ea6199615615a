// Record template texts and the data of the tool tables' drags: the text made from a record's fields, the
// fields read back from a stored text (bounded to the field types that exist), escaped header names in the
// tooltips, and the three drag formats with the item-model row an item view takes.
#include "bookstore/omfield.h"
#include "tests/support/windowtestprogram.h"
#include "workspace/recordtemplate.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QStandardItemModel>
#include <QtTest>

// The texts and drag bytes made by RecordTemplate are checked with Qt's own JSON, MIME and stream
// classes, so an error made alike in writing and reading back still shows. Fields are plain heap
// objects which the tests delete themselves.
class TestRecordTemplates : public QObject, private WindowTestProgram
{
    Q_OBJECT

private slots:
    void initTestCase() { startProgram(); }

    void templateOfAKeyAndAnEvent()
    {
        // The map's keys are the positions of the fields, and a QMap is walked in ascending key
        // order. Positions 0 and 4 therefore become entries 0 and 1 of the array: the gap leaves
        // no empty entry.
        QMap<int, omField*> fields;
        auto* key = new omStringField(QStringLiteral("Name"), QStringLiteral("Ann"));
        key->color = QStringLiteral("#ff0000");
        auto* event = static_cast<omEventField*>(omField::create(8));
        event->repeat = 3;
        event->remindIn = 2;
        event->remindInUnit = 2;
        event->actual = 5;
        event->actualUnit = 1;
        fields.insert(0, key);
        fields.insert(4, event);
        const QString text = RecordTemplate::textOf(fields);
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        // Each line is the header, a space and the type's name. The event has no header, so its
        // line is the type's name alone, without a leading space.
        QCOMPARE(object.value("tooltip").toString(), QStringLiteral("Name String<br/>Event"));
        const QJsonArray data = object.value("data").toArray();
        QCOMPARE(data.size(), 2);
        // Whole objects are compared, so an extra member fails too: the key's value "Ann" must not
        // get into the template.
        QCOMPARE(data.at(0).toObject(), (QJsonObject { { "type", 1 }, { "header", "Name" }, { "color", "#ff0000" } }));
        QCOMPARE(data.at(1).toObject(),
            (QJsonObject { { "type", 8 }, { "header", "" }, { "color", "" }, { "repeat", 3 }, { "remindIn", 2 },
                { "remindInUnit", 2 }, { "actual", 5 }, { "actualUnit", 1 } }));
        QVERIFY2(!text.contains(QLatin1Char('\n')), "not compact");

        const QList<omField*> back = RecordTemplate::fieldsOf(text);
        QCOMPARE(back.size(), 2);
        QCOMPARE(back.at(0)->name, QStringLiteral("Name"));
        // The value was never written, so the field read back starts empty although the source
        // field held "Ann".
        QCOMPARE(back.at(0)->value, QString());
        QCOMPARE(static_cast<omEventField*>(back.at(1))->actual, 5);
        qDeleteAll(back);
        qDeleteAll(fields);
    }

    void headerNamesInTooltipsAreEscaped()
    {
        QMap<int, omField*> fields;
        fields.insert(0, new omStringField(QStringLiteral("<img src=x>&"), QString()));
        const QString text = RecordTemplate::textOf(fields);
        QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object().value("tooltip").toString(),
            QStringLiteral("&lt;img src=x&gt;&amp; String"));
        // A stored template of another program keeps its markup out of the shown tooltip.
        const QString stored
            = QStringLiteral(R"({"data":[{"type":1,"header":"<b>Big</b>","color":""}],"tooltip":"<b>Big</b> String"})");
        QCOMPARE(RecordTemplate::shownTooltipOf(stored), QStringLiteral("&lt;b&gt;Big&lt;/b&gt; String"));
        // With no data entries only the tooltip text is left to show. Its markup is escaped, but
        // the line break between fields stays a real one.
        QCOMPARE(RecordTemplate::shownTooltipOf(QStringLiteral(R"({"data":[],"tooltip":"<i>a</i><br/>b"})")),
            QStringLiteral("&lt;i&gt;a&lt;/i&gt;<br/>b"));
        qDeleteAll(fields);
    }

    void storedTemplatesAreBoundedToFieldTypes()
    {
        const QString stored = QStringLiteral(R"({"data":[{"type":1,"header":"A"},{"type":7,"header":"Files"},)"
                                              R"({"type":99},{"type":"x"},"junk",{"type":8,"header":"Bell"}]})");
        const QList<omField*> fields = RecordTemplate::fieldsOf(stored);
        // Of the six entries only types 1 and 8 come through. Types 7 and 99 are dropped, as are
        // the type given as text and the entry that is no object.
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields.at(0)->type, 1);
        QCOMPARE(fields.at(1)->type, 8);
        // A member absent from the stored entry reads as 0.
        QCOMPARE(static_cast<omEventField*>(fields.at(1))->remindIn, 0);
        qDeleteAll(fields);
        QVERIFY(RecordTemplate::fieldsOf(QStringLiteral("not json")).isEmpty());
        QVERIFY(RecordTemplate::fieldsOf(QString()).isEmpty());
    }

    void dragData()
    {
        std::unique_ptr<QMimeData> plain(RecordTemplate::recordDragData(-1, QStringLiteral("New record")));
        QCOMPARE(plain->data("pelvanor/rtoolbox"), QByteArray("-1"));
        std::unique_ptr<QMimeData> second(RecordTemplate::recordDragData(1, QStringLiteral("New record")));
        QCOMPARE(second->data("pelvanor/rtoolbox"), QByteArray("1"));
        std::unique_ptr<QMimeData> archive(RecordTemplate::importDragData(QStringLiteral("Import")));
        QCOMPARE(archive->data("pelvanor/rimport"), QByteArray("-1"));
        // The import drag carries -1 like the first record drag, so only the format tells the two
        // apart.
        QVERIFY(!archive->hasFormat("pelvanor/rtoolbox"));
        std::unique_ptr<QMimeData> field(RecordTemplate::fieldDragData(QStringLiteral("Дата")));
        // This is the full list of formats: without the item-model data a standard model has
        // nothing to take from a field drag.
        QCOMPARE(field->formats(), QStringList { "pelvanor/ftoolbox" });
        QCOMPARE(QString::fromUtf8(field->data("pelvanor/ftoolbox")), QStringLiteral("Дата"));

        // An item view takes the toolbox drag as one new row with the dragged text.
        QStandardItemModel model;
        QVERIFY(model.dropMimeData(second.get(), Qt::CopyAction, 0, 0, QModelIndex()));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.item(0)->text(), QStringLiteral("New record"));
        // Qt's item-model format is a row, a column and a map of roles for each item. Starting
        // from -1 shows that both zeros were really read.
        QDataStream stream(archive->data("application/x-qabstractitemmodeldatalist"));
        int row = -1;
        int column = -1;
        QMap<int, QVariant> roles;
        stream >> row >> column >> roles;
        QCOMPARE(row, 0);
        QCOMPARE(column, 0);
        QCOMPARE(roles, (QMap<int, QVariant> { { Qt::DisplayRole, QStringLiteral("Import") } }));
    }
};

QTEST_MAIN(TestRecordTemplates)
#include "testRecordTemplates.moc"
