#pragma once
#include <QObject>
#include <QString>

// One field of a record while the workspace shows or edits it. The subclasses carry no meta-object of their own:
// the subclass is told by `type`. Objects have no parent and are owned by their creator.
class omField : public QObject
{
    Q_OBJECT
public:
    omField();
    omField(const QString& name, const QString& value, const QString& color);
    ~omField() override;

    // A new object of the subclass of `type` with empty texts; null for 7 (attached files) and for non-types.
    static omField* create(int type);

    // The type of an object of this class itself, which names no field type.
    static constexpr int noType = -1;

    int type = noType;
    QString name;
    QString value;
    QString color;

protected:
    omField(int type, const QString& name, const QString& value);
};

class omStringField : public omField
{
public:
    omStringField(const QString& name = QString(), const QString& value = QString());
    ~omStringField() override;
};

class omTextField : public omField
{
public:
    omTextField(const QString& name = QString(), const QString& value = QString());
    ~omTextField() override;
};

class omNumberField : public omField
{
public:
    omNumberField(const QString& name = QString(), const QString& value = QString());
    ~omNumberField() override;

    // Not stored in the book: the record pane fills it from the record text's item "a".
    int extra = 0;
};

class omDateTimeField : public omField
{
public:
    omDateTimeField(const QString& name = QString(), const QString& value = QString());
    ~omDateTimeField() override;
};

class omLinkField : public omField
{
public:
    omLinkField(const QString& name = QString(), const QString& value = QString());
    ~omLinkField() override;
};

class omTagsField : public omField
{
public:
    omTagsField(const QString& name = QString(), const QString& value = QString());
    ~omTagsField() override;
};

// Start values equal the column defaults of the event table, so a new field and a new row agree.
class omEventField : public omField
{
public:
    omEventField(const QString& name = QString(), const QString& value = QString());
    ~omEventField() override;

    QString eventDate;
    QString eventTime;
    int state = 1;
    int repeat = 0;
    int remindIn = 0;
    int remindInUnit = 0;
    int actual = 1;
    int actualUnit = 1;
};
