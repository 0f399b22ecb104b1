// The message store's side of a request target: a GET that names no page of
// its own names a file below the message store folder (a stored message, a
// message page made for a legacy phone, index.htm), optionally with the
// recipient's id and a reply text in its query. This module turns the
// target into that relative path and its parts, without touching the disk:
// whether a file exists is asked of the caller.
//
// Only message files are ever named: a ".." segment, a backslash, a NUL or
// another control byte, a hidden name (a segment starting with "."), the
// TEMP folder, the short-link database URL.DB, and status (.INI) and header
// (.HDR) files make the path unservable (a not-found answer), never
// repaired into another path.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The longest relative path taken (the store folder and the path together
// stay within what a path may hold).
inline constexpr size_t kMmscStorePathMax = 260;

struct MmscStoreTarget {
  std::string Path;         // relative to the store folder, no query; empty: nothing to serve
  std::string Query;        // the text after the first "?" (after any rewriting)
  bool HasRecipientId = false;
  std::string RecipientId;  // the value of "id=" up to "?" or "&"
  bool HasReplyText = false;
  std::string ReplyText;    // after "&replytext="
  bool Converted = false;   // a compact name was rewritten
  std::string ConvertedFrom;
};

// The short id of a short link target "/MZ/<id>": the characters above 32
// after it, at most 20. False when the target is no short link.
bool ShortLinkId(std::string_view target, std::string* id);

// The long form of a compact message name (13 characters: three hexadecimal
// digits for year - 2000 and month, two base-62 digits for day and hour,
// eight hexadecimal digits of the message number): "YYYYMMDD/HH/number.mms
// ?id=" and the query, a leading "I" of the query turned into "+". False
// when name is not in the compact form.
bool ConvertCompactName(std::string_view name, std::string_view query, std::string* out);

// True when a relative store path may be served (see above).
bool IsServableStorePath(std::string_view path);

// Resolves a request target (leading "/", absolute URL already dropped,
// short link already replaced): up to the first character of code 32 or
// less, percent escapes decoded, cut at kMmscStorePathMax; an empty path is
// "index.htm" when exists says so; a compact name that does not exist is
// rewritten; "id=" and "&replytext=" are taken from the query. exists gets
// relative paths. An unservable path leaves out->Path empty. Returns false
// then.
bool ResolveStoreTarget(std::string_view target, const std::function<bool(const std::string&)>& exists,
                        MmscStoreTarget* out);
