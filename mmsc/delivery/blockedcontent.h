// What the MMSC asks of a content type before it takes or passes on a part:
// is it on the operator's block list (MMSBLOCK.TXT in the data folder), does
// a submitted PDU carry a blocked part, may a mail part of that type go into
// an MMS, does a handset's accept list take it.
//
// MMSBLOCK.TXT holds one word per type, words split by any characters with
// codes up to 32, compared without regard to case (a word past 1023
// characters by its first 1023). The list is read into a snapshot that is
// looked at again only when more than 15 seconds passed since the last look,
// and re-read when the file changed; when the file goes or cannot be read,
// the list read last stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 1 when the type, taken whole (a type with parameters never matches), is
// on the block list, else 0.
int IsContentTypeBlocked(const char* content_type);

// 1 when a part of the PDU's multipart body has a blocked content type. A
// body that is not multipart is judged by the message's own content type.
// Part lengths that run past the end stop the walk: the parts before it
// were checked, the rest is not blocked.
int CheckMMSBlockedContent(const uint8_t* pdu, size_t length);

// 1 when a mail part of the type may go into an MMS: never an empty or
// blocked type; always the five types every phone takes; a type with an
// extension in [MMS Content Types] of MMSCTYPE.INI; else as
// SMTPAllowAllContentTypes says.
int IsSMTPContentTypeAllowed(const char* content_type);

// 1 when a handset whose accept list holds the count entries takes the type:
// an empty list takes everything; an entry equal to the type, one starting
// with "*", or "prefix*" where the type starts with the prefix; text/plain
// always.
int IsContentTypeAccepted(const char* content_type, const char* const* accept, size_t count);

// Points the block list at another folder (ending with "/") and forgets the
// list read; empty goes back to the data folder. For tests.
void SetMmsBlockListFolder(const std::string& folder);
