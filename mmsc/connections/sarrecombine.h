// Long SMS in the queue folders of mailbox accounts (gateway accounts with
// EnableSmtpLogin): each segment is renamed "SAR-<sender>-<ref>-<count>-
// <number>.REQ" when a scan finds it, and a complete set is joined into one
// queue file. Without force (the thread's passes) only a WAP push to port
// 2948 carrying an MMS notification is joined, and one that came in on a
// link (ModemName) goes on to the gateway's SMS-IN folder as an "[SMS-IN]"
// ".in" file; with force (a POP3 login) every complete set is joined, so the
// mailbox shows whole messages. A set still missing segments 30 minutes after
// its newest segment was named is joined without them.
//
// SCAN.FLG in each folder keeps the time of the last scan that found a
// changed queue file; only files written since then are looked at without
// force. Segments are claimed while they are read and deleted only while
// claimed; the joined file and the SMS-IN file are published whole before
// any segment is deleted, so a crash loses nothing (at worst a set shows
// twice).
#pragma once

// One folder (path ending in "/"). Debug lines under "RecombineSARMessages".
void RecombineSARMessages(const char* folder, bool force);
// The folder and every sub-folder below it (names starting with "." are
// skipped).
void RecombineSARMessagesInTree(const char* folder, bool force);

// One pass of the thread: every account with EnableSmtpLogin, its queue
// folder tree without force.
void RecombineMailboxAccountsOnce();

// The thread ThreadRecombineSARMessages: a pass every 5 seconds until the
// stop (StopSarRecombiner or the process's stop flag).
void StartSarRecombiner();
void StopSarRecombiner();
