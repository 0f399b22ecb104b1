// Request parameters: the readers every handler of the web interface takes
// its inputs through, working directly on the received request text (the
// query of the request line, or a form body), the rewrite of a multipart
// form into a form body with its files kept aside for TEMP, and small routines
// that write parameters and header lines into files and header texts.
//
// A parameter is name=value with the name matched without regard to case.
// Values are URL-encoded: "%" and two hexadecimal digits stand for that byte,
// "+" for a blank, and a "%" not followed by two hexadecimal digits for
// itself. The request text is the NUL-terminated block of request.h; its
// request line ends at the first control character, its body starts after
// the header block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The value of name: first looked for in the request line, where a match
// counts at the very start or right after "/", "\", "?" or "&" (so a=1 may
// also stand as a path segment of its own), then in the body, where it counts
// at the body's start or right after "?" or "&". The value is decoded up to
// the end of the text, "?", "&", size - 1 characters or, in the request
// line, a blank (a decoded %26 or %3F does not end it), then trailing
// characters up to 0x20 are removed. Returns 1 when found (the value may be
// empty), else 0 with an empty value.
int GetRequestParameter(char* request, const char* name, char* value, size_t size);

// As GetRequestParameter for the n-th occurrence (n from 1; 0 takes the
// first): the request line's matches count first (with the same rule on the
// character before), then every occurrence in the body.
int GetRequestParameterN(char* request, const char* name, uint32_t n, char* value, size_t size);

// The name of the n-th parameter whose name begins with prefix (counted as
// GetRequestParameterN counts): at most size - 1 characters of the raw text
// from the match, cut at its first "=", then "?", then "&"; not decoded.
// Returns 1 when such a parameter exists and the name is not empty.
int GetRequestParameterName(char* request, const char* prefix, uint32_t n, char* name, size_t size);

// The value of name in the body only, where any occurrence of name= counts
// whatever stands before it (so OldUserName= also answers UserName). Decoded
// up to the end of the text, a blank, "?", "&" or max characters (value
// holds max + 1 bytes), then trimmed. Returns 1 when the value is not empty.
int GetBodyParameter(char* request, const char* name, char* value, size_t max);
// The same for the n-th occurrence (n from 1), each search going on just
// after the previous match.
int GetBodyParameterN(char* request, const char* name, uint32_t n, char* value, size_t max);

// One file of a multipart request, kept aside until the request's checks
// have passed and its handler reads the field.
struct MultipartUpload {
  std::string Field;       // the part's name
  std::string StoredName;  // the field's value: a unique id, "-", the file's base name
  std::string Data;
};

// Turns a multipart/form-data request into a form-encoded one in place, for
// the ordinary readers: every part with a name becomes name=value& in the
// body (a part without a name is dropped), a file part's value being the
// name its file will be stored under: eight hex digits of a unique id, "-",
// and the base name of its file name made safe for a path. Nothing is
// written to disk here: the files go to *uploads (may be null), for
// StoreMultipartUpload. A request that is not multipart, or has no boundary,
// is left as it is; an empty boundary leaves an empty body. The request
// block grows (GWrealloc) when the rewritten body is longer; *request and
// *length then change. The rewritten request goes to the debug log under
// "ParseMultipart" with passwords and the Authorization header masked.
void ParseMultipart(char** request, uint32_t* length, std::vector<MultipartUpload>* uploads);

// Stores the files of the request's field (any case) exactly, under their
// names, in TEMP of the private data folder, never replacing a file. Called
// by a handler that reads the field, once the request's checks have passed;
// the hourly housekeeping removes what is left in TEMP after a day. Returns
// the number of files stored.
int StoreMultipartUpload(const std::vector<MultipartUpload>& uploads, const char* field);

// The part of a path after its last "\" or "/", cut to out_size - 1.
void GetBaseFileName(const char* path, char* out, size_t out_size);

// For each name of the list (names each ended by a NUL, the list by an empty
// name) that the request carries with a non-empty value, writes the line
// name=value and CR LF to the file; the value (read into 8192 bytes) has its
// CR and LF removed, so no value can add a line of its own, and the line is
// cut to 8703 characters.
void WriteRequestParameters(int fd, char* request, const char* names);

// Appends a header line to a header text (CR LF first when the text is not
// empty and does not end with a line break), within size bytes in all.
void AppendHeaderLine(char* text, const char* line, size_t size);
// AppendHeaderLine unless a line of the text already begins with the line's
// header name (up to and including its first ":", compared without regard
// to case; at most 499 characters; the whole line when it has no ":").
void AddHeaderLineOnce(char* text, const char* line, size_t size);
