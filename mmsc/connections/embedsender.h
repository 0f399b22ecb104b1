// Marks the subject of a message that leaves through a route with a forced
// sender address with the sender it had before: "(FM:<sender>) <subject>",
// 40 characters at most, so that the receiving side (the gateway, for
// messages that come back as SMS) can take the sender back out.
#pragma once

#include <cstddef>

// The subject a subject gets for sender, by domain (a sender in that domain,
// compared without regard to case, is shown without "@" and the domain):
//  - an earlier "(FM:...)" marker is removed first (everything from it on
//    when it has no ")"); a short prefix before it ("Re: ") that the rest
//    repeats is dropped with it;
//  - the tag is "(FM:" + sender, cut to 39 characters, + ")";
//  - a blank and as much of the subject as keeps the whole within 40
//    characters follow the tag.
// subject is read (149 characters at most) and rewritten in place, cut to
// subject_size.
void EmbedSenderInSubject(const char* sender, const char* domain, char* subject, size_t subject_size);

// EmbedSenderInSubject with the domain of the current MMSC settings:
// [MMSC] EmbedSenderDefaultDomain, else [MMSC] DomainName. The first use
// writes [MMSC] EmbedSenderAddressEnabled=Yes into MMSC.INI when the
// settings do not already say so; later uses on the same settings leave the
// file alone.
void ApplyEmbedSenderAddress(const char* sender, char* subject, size_t subject_size);
