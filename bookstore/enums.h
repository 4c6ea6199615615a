#pragma once
#include <QMetaType>
#include <QObject>

namespace Enums {
Q_NAMESPACE

// Request and answer codes; one signed byte on the wire, so the values are fixed by the peers.
enum RCode : qint8 {
    RC_None = 0,
    RC_MidServerInfo = 1,
    RC_Login = 2,
    RC_GetTree = 4,
    RC_AddRecord = 5,
    RC_HideRecord = 6,
    RC_DeleteRecords = 7,
    RC_MoveRecord = 8,
    RC_SaveRecord = 9,
    RC_Filter = 10,
    RC_GetRecord = 11,
    RC_AddField = 12,
    RC_DeleteField = 13,
    RC_SetFieldProp = 14,
    RC_GetTags = 16,
    RC_Bookmark = 17,
    RC_GetFileList = 18,
    RC_GetThumbnails = 19,
    RC_AddFiles = 20,
    RC_GetFile = 21,
    RC_UpdateFile = 22,
    RC_DeleteFile = 23,
    RC_GetTemplates = 24,
    RC_AddTemplate = 25,
    RC_DeleteTemplate = 26,
    RC_System = 30,
    RC_MidProbe = 100,
    RC_MidRegister = 101,
    RC_MidHeartbeat = 102,
    RC_MidGoodbye = 103,
    RC_MidFindBook = 104,
    RC_ClientGoodbye = 105,
    RC_MidToClient = 106,
    RC_MidFromClient = 107,
    RC_MidClients = 108,
    RC_ManagerNewIps = 109,
    RC_Received = 110,
    RC_MidError = -100,
    RC_LoginRefused = -103,
};
Q_ENUM_NS(RCode)

// The relay state of a book host, as the catalogue reads it.
enum ThreadState : int {
    TS_Stopped = 0,
    TS_Connected = 1,
    TS_AutoConnect = 2,
};
Q_ENUM_NS(ThreadState)

// Field types as stored in books; 7 names a record's attached files and no field is ever of it.
enum FieldType : int {
    FT_String = 1,
    FT_Text = 2,
    FT_Number = 3,
    FT_DateTime = 4,
    FT_Link = 5,
    FT_Tags = 6,
    FT_File = 7,
    FT_Event = 8,
};
Q_ENUM_NS(FieldType)

} // namespace Enums

Q_DECLARE_METATYPE(Enums::RCode)
