// The book form's requests that a lost connection left unanswered: the form awaits their answers no more, and says
// which changes of the book they carried, by the records they name.
#include "fields/ctrlfilter.h"
#include "formbook.h"
#include "recordtreemodel.h"
#include "smartframe.h"
#include "smarttree.h"
#include "storage/textlookup.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

namespace {
// Parts the values of a request that is sent as plain text instead of JSON: its first value is
// read as the record id, and for a field's deletion the second as the field type.
const QString lostJoinSeparator = QStringLiteral("||;");

// A list of changes under its heading, one to a line.
QString lostSection(const QString& heading, const QStringList& changes)
{
    // With no changes the heading goes too: takeLostRequests drops the empty text from its
    // sections.
    if (changes.isEmpty())
        return QString();
    return heading + QStringLiteral("\n- ") + changes.join(QStringLiteral("\n- "));
}
} // namespace

// Sorts the lost changes by whether the book may have carried them out, ends the waits of all lost
// requests, and returns the text for the user, which is empty when no change was lost.
QString formBook::takeLostRequests(const QList<LostRequest>& lost, bool isShownAgain)
{
    QStringList notStored;
    QStringList unknown;
    for (const LostRequest& request : lost) {
        // Requests that only read are not reported, yet their waits must end as well.
        if (AnswerQueue::changesBook(request.code))
            (request.isPerhapsDone ? unknown : notStored) << changeOf(request.code, request.data);
        // Comes after changeOf, which still reads record names from the tree that this step can
        // alter.
        forgetLostRequest(request);
    }
    // A book closed takes with it what the form still held back for the answers that will not come.
    if (!isShownAgain) {
        // Held requests were never sent, so they count as not stored. The list is emptied as it is
        // taken, so none can be sent or told twice. The bare id is enough for changeOf: "17" is no
        // JSON object, so 17 is read as the first number.
        for (const HeldFieldRequest& held : std::exchange(heldFieldRequests, {}))
            notStored << changeOf(held.code, QByteArray::number(held.recId));
        if (std::exchange(isTemplateSaveAwaited, false))
            notStored << changeOf(Enums::RC_AddTemplate, QByteArray());
    }
    QStringList sections;
    sections << lostSection(
        TextLookup::tr(QStringLiteral("These changes were not stored in the book %1, as its connection ended before "
                                      "they were sent:"))
            .arg(bookName),
        notStored);
    sections << lostSection(
        TextLookup::tr(QStringLiteral("The connection with the book %1 ended before it answered these changes, so it "
                                      "is not known whether they were stored:"))
            .arg(bookName),
        unknown);
    // Leaves only headings that have changes under them, so the test below sees whether there is
    // anything to tell.
    sections.removeAll(QString());
    if (sections.isEmpty())
        return QString();
    if (isShownAgain)
        sections << TextLookup::tr(QStringLiteral("The book is shown again as it stands now."));
    return sections.join(QStringLiteral("\n\n"));
}

void formBook::forgetLostRequest(const LostRequest& request)
{
    switch (request.code) {
    case Enums::RC_AddRecord:
        tree->forgetNewRow();
        break;
    case Enums::RC_AddField:
        // Stops at zero, so that a loss without a counted change cannot make the count negative
        // and upset later ones.
        fieldChangesAwaited = qMax(0, fieldChangesAwaited - 1);
        break;
    case Enums::RC_DeleteField: {
        fieldChangesAwaited = qMax(0, fieldChangesAwaited - 1);
        // For "12||;3" the type is 3; a missing second value gives 0.
        const int type = QString::fromUtf8(request.data).split(lostJoinSeparator).value(1).toInt();
        // Takes out a single entry, so another awaited deletion of a field of the same type keeps
        // its own.
        if (ctrlFilter::hasRowFor(type))
            deletedRowTypes.removeOne(type);
        break;
    }
    case Enums::RC_GetRecord:
        isRecordAwaited = false;
        break;
    case Enums::RC_GetTemplates:
        isTemplatesAwaited = false;
        break;
    default:
        break;
    }
}

// Falls back to the number when the tree gives no key text for the record, so the user can still
// tell which one is meant.
QString formBook::recordNamed(int recId) const
{
    const QString key = tree->recordInfoOf(recId).value;
    return key.isEmpty() ? QString::number(recId) : key;
}

QString formBook::changeOf(int code, const QByteArray& data) const
{
    // Data that is not a JSON object gives an empty one here, hence id 0 and an empty file name;
    // JSON data in turn gives 0 as the first number. Each case below picks the form its request
    // uses.
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    // The record the request names: in its JSON (as a number or a text), or first of its numbers.
    const int jsonId = object.value(QLatin1String("recId")).toVariant().toInt();
    const int firstId = QString::fromUtf8(data).split(lostJoinSeparator).value(0).toInt();
    const QString fileName = object.value(QLatin1String("fileName")).toString();
    switch (code) {
    case Enums::RC_AddRecord: {
        // A parent that is absent, 0 or negative is left out of the words.
        const int parentId = object.value(QLatin1String("parentId")).toInt();
        return parentId > 0 ? TextLookup::tr(QStringLiteral("a new record in \"%1\"")).arg(recordNamed(parentId))
                            : TextLookup::tr(QStringLiteral("a new record"));
    }
    case Enums::RC_HideRecord:
        // Hiding and restoring share one request code, so the record's mark in the tree decides
        // the wording: one marked as deleted was to be restored.
        return (tree->recordInfoOf(firstId).del ? TextLookup::tr(QStringLiteral("the restoring of the record \"%1\""))
                                                : TextLookup::tr(QStringLiteral("the hiding of the record \"%1\"")))
            .arg(recordNamed(firstId));
    case Enums::RC_DeleteRecords:
        return TextLookup::tr(QStringLiteral("the deletion of the record \"%1\"")).arg(recordNamed(firstId));
    case Enums::RC_MoveRecord:
        return TextLookup::tr(QStringLiteral("the move of the record \"%1\"")).arg(recordNamed(firstId));
    case Enums::RC_SaveRecord:
        return TextLookup::tr(QStringLiteral("the changes to the record \"%1\"")).arg(recordNamed(jsonId));
    case Enums::RC_AddField:
        return TextLookup::tr(QStringLiteral("a new field in the record \"%1\"")).arg(recordNamed(jsonId));
    case Enums::RC_DeleteField:
        return TextLookup::tr(QStringLiteral("the deletion of a field of the record \"%1\"")).arg(recordNamed(firstId));
    case Enums::RC_SetFieldProp:
        // Takes the id from JSON if there is one, otherwise from the plain number, which is all a
        // held request passes.
        return TextLookup::tr(QStringLiteral("the properties of a field of the record \"%1\""))
            .arg(recordNamed(jsonId ? jsonId : firstId));
    case Enums::RC_Bookmark:
        return (object.value(QLatin1String("set")).toBool()
                ? TextLookup::tr(QStringLiteral("the bookmark of the record \"%1\""))
                : TextLookup::tr(QStringLiteral("the removal of the bookmark of the record \"%1\"")))
            .arg(recordNamed(jsonId));
    case Enums::RC_AddFiles:
        return TextLookup::tr(QStringLiteral("the files added to the record \"%1\"")).arg(recordNamed(jsonId));
    case Enums::RC_UpdateFile:
        // Both texts go into one arg call, so a "%2" within a file name is not mistaken for the
        // record's place.
        return TextLookup::tr(QStringLiteral("the changed file \"%1\" of the record \"%2\""))
            .arg(fileName, recordNamed(jsonId));
    case Enums::RC_DeleteFile:
        return TextLookup::tr(QStringLiteral("the deletion of the file \"%1\" of the record \"%2\""))
            .arg(fileName, recordNamed(jsonId));
    case Enums::RC_AddTemplate:
        return TextLookup::tr(QStringLiteral("a new record template"));
    case Enums::RC_DeleteTemplate:
        return TextLookup::tr(QStringLiteral("the deletion of a record template"));
    default:
        // A changing request without a case of its own is still reported, only in general words.
        return TextLookup::tr(QStringLiteral("a change of the book"));
    }
}
