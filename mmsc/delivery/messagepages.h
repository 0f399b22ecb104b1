// The message pages: a stored message, taken apart by ParseMMSMessageToFile,
// shown as a WML page and an XHTML page for recipients whose phones cannot
// fetch it as an MMS (legacy phones: links relative to the page, with the
// access query) or who get a link (external users: links rooted at the
// message's store name). The generator cuts each page template into its
// pieces at its markers, fills in sender and subject, adds one filled
// section per part (text, image preview and download links, protected
// parts) and writes each page whole.
//
// A template holds "@@BEGINTEXT@@" and "@@BEGINCONTENT@@" and optionally
// "@@ENDTEXT@@" and "@@ENDCONTENT@@" (any case). Page tags: "@@FROM@@" and
// "@@SUBJECT@@" in the head, "@@TEXT@@" in the text section,
// "@@CONTENTPREVIEW@@", "@@CONTENTLINK@@", "@@CONTENTURL@@" and
// "@@CONTENTFILENAME@@" in the content section.
//
// Every value from the message (sender, subject, text, names) is escaped for
// its page; file names inside URLs are percent-encoded as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/delivery/pagetext.h"

// The four templates, for the lines that report a template without its
// markers.
enum class MessagePageTemplate { LegacyWml, LegacyXhtml, ExternalWml, ExternalXhtml };

// "MSGTEMPLATE.WML", "MSGTEMPLATE.HTM", "MMWAP-TEMPLATE.WML", "MMWAP-TEMPLATE.HTM".
const char* MessagePageTemplateName(MessagePageTemplate which);

// Makes the preview file (its extension names the format): keep_colour,
// width and height as ImageMagick's convert takes them. Tests pass a stub.
using PreviewConverter = void (*)(const char* input_path, const char* output_path, int keep_colour, uint32_t width,
                                  uint32_t height);

struct MessagePage {
  MessagePageTemplate which = MessagePageTemplate::LegacyWml;
  std::string template_text;  // the template read whole, or the built-in one
  std::string page_path;      // written whole when the template is usable
  PageEscape escape = PageEscape::Xml;  // Xml for WML pages, Html for XHTML pages
};

struct MessagePagesRequest {
  std::string header_path;  // the header file the decoder wrote
  MessagePage pages[2];
  std::string sender_text;  // as the branch shows it
  bool rooted_links = false;    // external users: "/<store name>/<file>"
  std::string store_name;       // date folder, hour folder, eight hex digits
  std::string access_query;     // legacy phones: "?PhoneNumber=...&amp;Code=...&amp;Ref="
  size_t capacity = 65536;      // of each page, its NUL counted
  PreviewConverter convert = nullptr;  // null: ImageMagick through ConvertImage
};

// Generates both pages. Returns a bit per page written from its template (1
// the first, 2 the second); a page whose template lacks a BEGIN marker is
// reported on the debug log and not written.
int GenerateMessagePages(const MessagePagesRequest& request);

// One character for a value from 0 to 61: "0"-"9", "A"-"Z", "a"-"z"; any
// other value (its low eight bits) gives "0". The compact message addresses
// are written with it.
char EncodeBase62Digit(unsigned value);
