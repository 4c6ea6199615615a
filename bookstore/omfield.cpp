/*
 * Builds the field objects that a record is shown and edited through. Each subclass constructor
 * passes its own type constant to the protected base constructor, so an object made directly and
 * one made by the factory carry the same tag.
 */
#include "omfield.h"
#include "enums.h"

omField::omField() = default;

// Leaves `type` at noType, since no field type is given here.
omField::omField(const QString& name, const QString& value, const QString& color)
    : name(name), value(value), color(color)
{ }

omField::omField(int type, const QString& name, const QString& value) : type(type), name(name), value(value) { }

omField::~omField() = default;

// The caller owns the result and must check it for null before use. A new field type needs its
// case here as well as its subclass.
omField* omField::create(int type)
{
    switch (type) {
    case Enums::FT_String:
        return new omStringField;
    case Enums::FT_Text:
        return new omTextField;
    case Enums::FT_Number:
        return new omNumberField;
    case Enums::FT_DateTime:
        return new omDateTimeField;
    case Enums::FT_Link:
        return new omLinkField;
    case Enums::FT_Tags:
        return new omTagsField;
    case Enums::FT_Event:
        return new omEventField;
    default:
        return nullptr;
    }
}

omStringField::omStringField(const QString& name, const QString& value) : omField(Enums::FT_String, name, value) { }
omStringField::~omStringField() = default;

omTextField::omTextField(const QString& name, const QString& value) : omField(Enums::FT_Text, name, value) { }
omTextField::~omTextField() = default;

omNumberField::omNumberField(const QString& name, const QString& value) : omField(Enums::FT_Number, name, value) { }
omNumberField::~omNumberField() = default;

omDateTimeField::omDateTimeField(const QString& name, const QString& value) : omField(Enums::FT_DateTime, name, value)
{ }
omDateTimeField::~omDateTimeField() = default;

omLinkField::omLinkField(const QString& name, const QString& value) : omField(Enums::FT_Link, name, value) { }
omLinkField::~omLinkField() = default;

omTagsField::omTagsField(const QString& name, const QString& value) : omField(Enums::FT_Tags, name, value) { }
omTagsField::~omTagsField() = default;

// Just the name and value are passed on; date, time, state and the reminder settings keep their
// in-class start values until someone sets them.
omEventField::omEventField(const QString& name, const QString& value) : omField(Enums::FT_Event, name, value) { }
omEventField::~omEventField() = default;
