// The delay queue: a message with a later send time waits under the delay
// folder of the outbound queue (DELAYQ/YYYYMMDD/hhmm/, with the link or
// account sub-folder it will have in the queue), and ThreadProcessDelayQ
// moves the files of every minute folder whose time has come into the
// outbound queue, where the link threads find them like any queued message.
// A delayed file is counted in SMSQSIZE when it is moved, not before.
//
// Folder names that do not follow the rules (a day folder of exactly eight
// digits naming a real date; a minute folder whose first four characters are
// digits of an hour 00-23 and a minute 00-59) are ignored and never removed. A file whose name is already taken in the queue stays in the
// delay folder and is tried again at every pass; emptied folders are removed.
#pragma once

// One pass (the work of ThreadProcessDelayQ between its sleeps). Returns the
// number of files moved.
int ProcessDelayQueuePass();

// The thread (main starts one): a pass, then a sleep of 1000 ms, until
// Runtime.ShutdownRequested. The argument is not read.
void ThreadProcessDelayQ(int argument);
