// The ring-tone requests of the send API (RingToneDataText, RingToneDataFile,
// RingToneDataURL): the tone is read, its format told, converted by the
// ring-tone program into the form RingToneOut asks for, and queued as EMS
// user defined sounds, as a Nokia Smart Messaging tone in binary SMS or in
// "//SCKL" text messages.
#pragma once

#include <string>

#include "gateway/web/sendparams.h"

// Handles the request: the messages queued for every recipient, or the
// page of what stopped it (nothing queued then). A tone that goes out as a
// MIDI file by MMS is handed to the MMS composition (subject "Ringtone
// Delivery", the part named by RingToneMmsFileName). The submission page is
// left to the caller.
void SendRingTone(SendContext* ctx);

// The name of the MIDI part of a tone sent by MMS: the tone's file name made
// safe ("?*:/\\|" become "-"), with ".midi" in place of any extension that
// does not begin with ".mi" (counted from the first dot: "my.song.mid"
// becomes "my.midi", "song.mid" stays); without a name "ringtone-001.midi",
// "ringtone-002.midi" and on, counted for the whole process.
std::string RingToneMmsFileName(const std::string& tone_name);
