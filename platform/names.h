// The one table of folder and file names that both programs use. Each name
// has one spelling here; where the two programs spell a folder differently,
// both use this one. Folder names are relative to the program-data folder
// unless a setting overrides them.
#pragma once

// Configuration files.
inline constexpr char kGatewayIniName[] = "SMSGW.INI";
inline constexpr char kMmscIniName[] = "MMSC.INI";
// This machine's own settings when several machines share one data folder;
// it lies in the program folder, not in the data folder.
inline constexpr char kSharedVolumeIniName[] = "SHAREDVOLUME.INI";

// Queue folders.
inline constexpr char kQueueFolder[] = "Q";
inline constexpr char kDelayQueueFolder[] = "DELAYQ";
inline constexpr char kBulkQueueFolder[] = "BULKQ";
inline constexpr char kSmsInFolder[] = "SMS-IN";
inline constexpr char kMmsInFolder[] = "MMS-IN";
inline constexpr char kUsersFolder[] = "USERS";
// Distribution lists: <name>.TXT, in a sub-folder per account.
inline constexpr char kDistributionListFolder[] = "DLists";
// The address book of the web pages, beside the lists in the same folder.
inline constexpr char kAddressBookFile[] = "ADDRESS.LST";
inline constexpr char kMmscDataFolder[] = "MMSCDATA";
inline constexpr char kMmscOutFolder[] = "MMSCOUT";
inline constexpr char kMmscAckFolder[] = "MMSCACK";
inline constexpr char kMmscInFolder[] = "MMSCIN";
inline constexpr char kPushProxyQueueFolder[] = "OUTPPGQ";
inline constexpr char kIpNotifyFolder[] = "IPNOTIFY";
inline constexpr char kVaspQueueFolder[] = "VASPQ";
inline constexpr char kVaspOutFolder[] = "VASPOUT";
inline constexpr char kVaspInFolder[] = "VASPIN";
// An outbound route's settings, and its stored HTTP Digest challenge, in its
// folder under VASPOUT.
inline constexpr char kVaspIniFile[] = "VASP.INI";
inline constexpr char kDigestIniFile[] = "DIGEST.INI";
inline constexpr char kStatsFolder[] = "STATS";
inline constexpr char kTempFolder[] = "TEMP";
// Traffic and debug logs of the gateway and of the SMPP library.
inline constexpr char kLogFolder[] = "LOGS";
// Transaction and debug logs of the MMSC.
inline constexpr char kMmscLogFolder[] = "MMSCLOGS";
// Marker files of interface events signalled from another process.
inline constexpr char kInterfaceEventFolder[] = "EVENTS";

// Pages and templates of the web interface, in the program folder.
inline constexpr char kHtmlFolder[] = "HTML";
inline constexpr char kSubmitOkFile[] = "SUBMITOK.HTM";

// Files.
inline constexpr char kUniqueIdFile[] = "UID.DAT";
inline constexpr char kExceptionLogFile[] = "EXCEPT.LOG";
inline constexpr char kEventLogFile[] = "EVENT.LOG";
// Debug logs of the three deliverables (each moves to <name>.BAK).
inline constexpr char kGatewayDebugLogFile[] = "SMSDEBUG.LOG";
inline constexpr char kMmscDebugLogFile[] = "MMSCDEBUG.LOG";
inline constexpr char kSmppDebugLogFile[] = "SMPPDEBUG.LOG";
// Named shared memory of the two programs, and the lock files in the data
// folder that keep a second instance of each out.
inline constexpr char kGatewaySharedMemoryName[] = "/QOR_SMSGW_ShMem";
inline constexpr char kMmscSharedMemoryName[] = "/QOR_MMSC_ShMem";
inline constexpr char kGatewayInstanceLockFile[] = "SMSGW.INSTANCE";
inline constexpr char kMmscInstanceLockFile[] = "MMSC.INSTANCE";
// The account database and the other stores of the account library.
inline constexpr char kAccountDatabaseFile[] = "OXELACCT.DB";

// The server certificate of the TLS library (PEM: the certificate, then any
// intermediate certificates) and its private key, in a folder of the
// program-data folder.
inline constexpr char kTlsFolder[] = "TLS";
inline constexpr char kServerCertificateFile[] = "SERVER.CRT";
inline constexpr char kServerKeyFile[] = "SERVER.KEY";
// The database of the SQL store library (message ids, MMSC users, short links).
inline constexpr char kSqlStoreFile[] = "OXELDB.DB";

// The SMPP library's own data in the private data folder: one folder per
// link holding its user message reference counter.
inline constexpr char kSmppDataFolder[] = "SMPPData";
inline constexpr char kUserMessageReferenceFile[] = "UMSGREF.DAT";

// Queue files. The MMSC's notification queues are sub-folders of the
// gateway's queue whose names start with this (any case); the gateway sends
// their files but does not count them in its queue size.
inline constexpr char kMmscNotifyQueuePrefix[] = "MMSQ__";
// One part of a concatenated message: "SAR-" + prefix and recipient + "-" +
// reference + "-" + parts + "-" + part number + extension.
inline constexpr char kSegmentFilePrefix[] = "SAR-";
// The marker of a mailbox queue folder's last segment scan (its time).
inline constexpr char kSegmentScanMarkerFile[] = "SCAN.FLG";

// A bulk job: one folder in the bulk job directory holding the message of each
// part ("M1.REQ" ...) and the recipients in numbered lists ("R0000001.BLK"
// ...). The writer holds the build marker while the job grows; a bulk thread
// holds the work lock while it expands the job; the schedule marker
// ("QDelay-" + YYYYMMDDhhmm + ".FLG") keeps a job for later until its minute.
inline constexpr char kBulkBuildMarkerFile[] = "BUILD.LCK";
inline constexpr char kBulkWorkLockFile[] = "LOCK.LCK";
inline constexpr char kBulkTemplateFileFormat[] = "M%u.REQ";
inline constexpr char kBulkListFileFormat[] = "R%07u.BLK";
inline constexpr char kBulkListFilePattern[] = "R*.BLK";
inline constexpr char kBulkScheduleMarkerPrefix[] = "QDelay-";
inline constexpr char kBulkScheduleMarkerPattern[] = "QDelay-*.FLG";
// How far a list has been expanded: the list's name with this extension.
inline constexpr char kBulkListProgressExtension[] = ".POS";
// Each list is expanded into a fresh queue sub-folder of this form.
inline constexpr char kBulkOutputFolderFormat[] = "####%04X";
// The part number's place in the queue file names of a list.
inline constexpr char kBulkPartPlaceholder[] = "@@CTR@@";

// Housekeeping: the presence markers of connected SMPP clients (a folder of
// SMPPData), and the data of retrieved MMS notifications.
inline constexpr char kSmppActiveUsersFolder[] = "ActiveUsers";
inline constexpr char kMmsInQueueFolder[] = "MMSINQ";
// Names of files still being written (platform/files.h): a hidden temporary
// name that is renamed into place when the file is whole.
inline constexpr char kTemporaryFilePattern[] = ".~*";

// The WAP library: its debug log (in the program's debug-log folder), and
// the folder of its shared modems (a lock file and a request file per modem
// name, both named through MakePathSafeName).
inline constexpr char kWspDebugLogFile[] = "OXELWSPDEBUG.LOG";
inline constexpr char kModemFolder[] = "MODEMS";
inline constexpr char kModemLockExtension[] = ".LCK";
inline constexpr char kModemRequestExtension[] = ".WANT";
