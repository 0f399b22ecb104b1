/* A stand-in of the SQL store library for the binder tests, with all 24
 * entries, or WITHOUT_REQUIRED without sqlSMSCMessageIdAdd. FakeDbCloseCount
 * tells how often sqlSMSCMessageIdCloseAll ran. */
#define EXPORT __attribute__((visibility("default")))

/* Exports the store's entry names as stubs that return 0 and read no arguments, which is enough
   for a binder that looks symbols up by name. The one entry with an effect is
   sqlSMSCMessageIdCloseAll, which raises this counter for FakeDbCloseCount to report. The counter
   is static, so it starts at 0 when the library is loaded. */
static int close_count;

EXPORT void sqlSMSCMessageIdCloseAll(void) { ++close_count; }
/* Nothing here sets the count back, so it covers the whole time the library stays loaded. */
EXPORT int FakeDbCloseCount(void) { return close_count; }

EXPORT int sqlSMSCMessageIdGet2(void) { return 0; }
#ifndef WITHOUT_REQUIRED
EXPORT int sqlSMSCMessageIdAdd(void) { return 0; }
#endif
EXPORT int sqlMMSCMigrateUserDB(void) { return 0; }
EXPORT int sqlMMSCFindUserRecord(void) { return 0; }
EXPORT int sqlMMSCFindAlias(void) { return 0; }
EXPORT int sqlMMSCGetUserCount(void) { return 0; }
EXPORT int sqlMMSCGetUserRecord(void) { return 0; }
EXPORT int sqlMMSCDeleteUser(void) { return 0; }
EXPORT int sqlMMSCAddUser(void) { return 0; }
EXPORT int sqlMMSCAddOrModifyUser(void) { return 0; }
EXPORT int sqlMMSCFindUserRecordNumber(void) { return 0; }
EXPORT int sqlMMSCOpenUserDB(void) { return 0; }
EXPORT int sqlMMSCCloseUserDB(void) { return 0; }
EXPORT int sqlMMSLocalIDGet(void) { return 0; }
EXPORT int sqlMMSLocalIDAdd(void) { return 0; }
EXPORT int sqlMMSRemoteIDGet(void) { return 0; }
EXPORT int sqlMMSRemoteIDAdd(void) { return 0; }
EXPORT int sqlSMSCMessageIdAddBegin(void) { return 0; }
EXPORT int sqlSMSCMessageIdAddEnd(void) { return 0; }
EXPORT int sqlSMSCMessageIdYield(void) { return 0; }
EXPORT int sqlShortURLAdd(void) { return 0; }
EXPORT int sqlShortURLGet(void) { return 0; }
EXPORT int sqlShortURLCleanUp(void) { return 0; }
